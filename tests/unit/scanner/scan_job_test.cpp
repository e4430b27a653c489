#include "scanner/scan_job.h"

#include <gtest/gtest.h>

using namespace tolvi::scanner;

TEST(UrlOrigin, IsSchemeAndAuthority) {
  EXPECT_EQ(url_origin("http://10.0.0.2:8080/eSCL"), "http://10.0.0.2:8080");
  EXPECT_EQ(url_origin("https://[fe80::1]:443/a/b"), "https://[fe80::1]:443");
  EXPECT_EQ(url_origin("http://host"), "http://host");
  EXPECT_EQ(url_origin("http://host/x://y"), "http://host");
}

TEST(JobAddress, FollowsTheLocationForms) {
  const std::string base = "http://10.0.0.2:8080/eSCL";
  struct Case {
    std::string location, address;
  } cases[] = {
      {"/eSCL/ScanJobs/7", "http://10.0.0.2:8080/eSCL/ScanJobs/7"},
      {"/eSCL/ScanJobs/7/", "http://10.0.0.2:8080/eSCL/ScanJobs/7"},
      {"http://10.0.0.9/jobs/1//", "http://10.0.0.9/jobs/1"},
      {"https://10.0.0.9/jobs/1", "https://10.0.0.9/jobs/1"},
      {"httpjobs/1", "httpjobs/1"}, // begins with "http": taken as it is
      {"HTTP://10.0.0.9/jobs/1", base + "/HTTP://10.0.0.9/jobs/1"},
      {"ScanJobs/7", base + "/ScanJobs/7"},
      {"htt", base + "/htt"},
      {"", base},
      {"/", "http://10.0.0.2:8080"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(job_address(base, c.location), c.address) << c.location;
}

TEST(UsableLocation, AllowsOnlyPrintableAsciiAndTab) {
  EXPECT_TRUE(usable_location(""));
  EXPECT_TRUE(usable_location("/eSCL/ScanJobs/1\t~ "));
  EXPECT_FALSE(usable_location("/eSCL/Scan\xC3\xA9"));
  EXPECT_FALSE(usable_location("/eSCL/\x7F"));
  EXPECT_FALSE(usable_location("/eSCL/\x01"));
}

TEST(PagesJson, IsOneArrayOfThePagesInOrder) {
  struct Case {
    std::vector<std::string> pages;
    std::string json;
  } cases[] = {
      {{}, "[]"},
      {{""}, R"([""])"},
      {{"/9j/2Q=="}, R"(["/9j/2Q=="])"},
      {{"QQ==", "", "QkI+Lw=="}, R"(["QQ==","","QkI+Lw=="])"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(write_pages_json(c.pages), c.json);

  std::vector<std::string> big(3, std::string(1 << 20, 'A'));
  std::string text = write_pages_json(std::move(big));
  EXPECT_EQ(text.size(), 3 * ((1u << 20) + 2) + 2 + 2);
  EXPECT_EQ(text.substr(0, 3), "[\"A");
  EXPECT_EQ(text.substr(text.size() - 3), "A\"]");
}
