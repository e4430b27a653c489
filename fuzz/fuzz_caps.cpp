// The capabilities search: found texts are trimmed, '<'-free pieces of the
// document, and the capabilities read from a document written from them
// are the same (as are those read back from their JSON form).
#include "base/utf8.h"
#include "check.h"
#include "scanner/caps.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace tolvi::scanner;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string document_of(const ScannerCaps &caps) {
  std::string doc = "<?xml version=\"1.0\"?><scan:ScannerCapabilities>";
  doc += "<pwg:MakeAndModel>" + caps.make_model + "</pwg:MakeAndModel>";
  if (caps.flatbed)
    doc += "<scan:Platen><scan:PlatenInputCaps></scan:PlatenInputCaps></scan:Platen>";
  if (caps.feeder)
    doc += "<scan:Adf><scan:AdfSimplexInputCaps></scan:AdfSimplexInputCaps>";
  if (caps.duplex)
    doc += "<scan:AdfDuplexInputCaps></scan:AdfDuplexInputCaps>";
  if (caps.feeder)
    doc += "</scan:Adf>";
  doc += "<scan:MaxWidth>" + std::to_string(caps.max_width) + "</scan:MaxWidth>";
  doc += "<scan:MaxHeight>" + std::to_string(caps.max_height) + "</scan:MaxHeight>";
  return doc + "</scan:ScannerCapabilities>";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string doc =
      tolvi::utf8_lossy(std::string_view(reinterpret_cast<const char *>(data), size));
  for (const char *name : {"MakeAndModel", "MaxWidth", "MaxHeight"}) {
    auto text = tag_text(doc, name);
    if (!text || text->empty())
      continue;
    FUZZ_CHECK(doc.find(*text) != std::string::npos);
    FUZZ_CHECK(text->find('<') == std::string::npos);
    FUZZ_CHECK(!is_space(text->front()) && !is_space(text->back()));
  }
  const ScannerCaps caps = parse_caps(doc);
  FUZZ_CHECK(caps.max_width > 0 && caps.max_height > 0);
  // A name that holds a tag of its own would be found again in its place.
  const bool plain_name = caps.make_model.find("MakeAndModel>") == std::string::npos &&
                          caps.make_model.find("MaxWidth>") == std::string::npos &&
                          caps.make_model.find("MaxHeight>") == std::string::npos;
  const ScannerCaps again = parse_caps(document_of(caps));
  FUZZ_CHECK(!plain_name || again.make_model == caps.make_model && again.flatbed == caps.flatbed &&
                                again.feeder == caps.feeder && again.duplex == caps.duplex &&
                                again.max_width == caps.max_width &&
                                again.max_height == caps.max_height);
  const auto json = nlohmann::json::parse(write_caps_json(caps));
  FUZZ_CHECK(json["makeModel"] == caps.make_model && json["maxWidth"] == caps.max_width &&
             json["maxHeight"] == caps.max_height && json["duplex"] == caps.duplex);
  return 0;
}
