/*
 * Builds the eSCL ScanSettings XML for one job. Each option is clamped or mapped to a fixed number
 * or word, and these are appended to one string in a fixed element order.
 */
#include "scanner/scan_settings.h"

#include <algorithm>

namespace tolvi::scanner {

std::string scan_settings_xml(const ScanOptions &o) {
  // Region units are three-hundredths of an inch. With no limit the region is 2550 by 3508; a
  // given limit is capped at 5100 by 7000, so a max_width of 6000 is sent as 5100.
  std::uint32_t width = o.max_width ? std::min<std::uint32_t>(*o.max_width, 5100) : 2550;
  std::uint32_t height = o.max_height ? std::min<std::uint32_t>(*o.max_height, 7000) : 3508;
  // Any colour other than "gray" or "bw", the empty one included, asks for RGB24.
  const char *mode = o.color == "gray" ? "Grayscale8"
                     : o.color == "bw" ? "BlackAndWhite1"
                                       : "RGB24";
  // Only these six resolutions are sent as given; any other dpi, such as 250 or 0, is sent as 300
  // for both axes.
  bool allowed =
      o.dpi == 100 || o.dpi == 150 || o.dpi == 200 || o.dpi == 300 || o.dpi == 400 || o.dpi == 600;
  std::string resolution = std::to_string(allowed ? o.dpi : 300);
  bool feeder = o.source == "feeder";

  std::string doc;
  doc.reserve(900);
  doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  doc += "<scan:ScanSettings xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\" "
         "xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\">\n";
  doc += "<pwg:Version>2.0</pwg:Version>\n";
  doc += "<pwg:ScanRegions><pwg:ScanRegion><pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches"
         "</pwg:ContentRegionUnits><pwg:XOffset>0</pwg:XOffset><pwg:YOffset>0</pwg:YOffset>"
         "<pwg:Width>";
  doc += std::to_string(width);
  doc += "</pwg:Width><pwg:Height>";
  doc += std::to_string(height);
  doc += "</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>\n";
  doc += std::string("<scan:ColorMode>") + mode + "</scan:ColorMode>\n";
  doc += "<scan:XResolution>" + resolution + "</scan:XResolution><scan:YResolution>" + resolution +
         "</scan:YResolution>\n";
  doc +=
      std::string("<scan:InputSource>") + (feeder ? "Feeder" : "Platen") + "</scan:InputSource>\n";
  // Duplex is written only for the feeder, so with the platen the duplex flag has no effect.
  if (feeder && o.duplex)
    doc += "<scan:Duplex>true</scan:Duplex>\n";
  doc += "<pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>\n";
  doc += "</scan:ScanSettings>";
  return doc;
}

} // namespace tolvi::scanner
