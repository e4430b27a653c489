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
      // Another host named: its path (and query) on the base's own origin.
      {"http://10.0.0.9/jobs/1//", "http://10.0.0.2:8080/jobs/1"},
      {"https://10.0.0.9/jobs/1?x=1", "http://10.0.0.2:8080/jobs/1?x=1"},
      {"http:10.0.0.9:8080/evil/job", "http://10.0.0.2:8080/evil/job"},
      {"http://localhost:60000/ipp/job", "http://10.0.0.2:8080/ipp/job"},
      {"http://[fe80::1/jobs/2", "http://10.0.0.2:8080/jobs/2"}, // no URL: its path
      // The same host: as it stands, another scheme or port included.
      {"https://10.0.0.2/jobs/1/", "https://10.0.0.2/jobs/1"},
      {"http://10.0.0.2:9/jobs/1", "http://10.0.0.2:9/jobs/1"},
      {"http://10.0.0.2:8080/jobs/1", "http://10.0.0.2:8080/jobs/1"},
      {"HTTP://10.0.0.9/jobs/1", base + "/HTTP://10.0.0.9/jobs/1"},
      {"ScanJobs/7", base + "/ScanJobs/7"},
      {"htt", base + "/htt"},
      {"", base},
      {"/", "http://10.0.0.2:8080"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(job_address(base, c.location), c.address) << c.location;
  // Beginning with "http" but with no path: the text alone would name some
  // host ("http:" followed by "/NextDocument" is http://nextdocument/).
  for (const char *location : {"http:", "http://", "https:", "https://", "httpjobs/1"})
    EXPECT_EQ(job_address(base, location), std::nullopt) << location;
}

TEST(UsableLocation, AllowsOnlyPrintableAsciiAndTab) {
  EXPECT_TRUE(usable_location(""));
  EXPECT_TRUE(usable_location("/eSCL/ScanJobs/1\t~ "));
  EXPECT_FALSE(usable_location("/eSCL/Scan\xC3\xA9"));
  EXPECT_FALSE(usable_location("/eSCL/\x7F"));
  EXPECT_FALSE(usable_location("/eSCL/\x01"));
}

TEST(ScannedPages, IsOneArrayOfThePagesInOrder) {
  struct Case {
    std::vector<std::string> bodies;
    std::size_t most_left;
    std::string json;
  } cases[] = {
      {{}, 500, "[]"},
      {{""}, 1, R"([""])"},
      {{"\xff\xd8\xff\xd9"}, 1, R"(["/9j/2Q=="])"},
      {{"A", "", "BB>/"}, 500, R"(["QQ==","","QkI+Lw=="])"},
      {{"A", "BB", "CCC"}, 1, R"(["QQ==","QkI=","Q0ND"])"}, // more than was said: still all in
  };
  for (const auto &c : cases) {
    ScannedPages pages;
    for (const auto &body : c.bodies)
      pages.add(body, c.most_left);
    EXPECT_EQ(pages.count(), c.bodies.size());
    EXPECT_EQ(std::move(pages).json(), c.json);
  }
}

TEST(ScannedPages, GrowsPastTheRoomMadeForSmallerPages) {
  ScannedPages pages;
  std::string small(3000, 'a'), big(3 << 20, 'b');
  pages.add(small, 3);
  pages.add(big, 2); // far more than the room made for three small pages
  pages.add(small, 1);
  std::string text = std::move(pages).json();
  EXPECT_EQ(text.size(), 2 + 3 * 2 + 2 + 4000 * 2 + (4u << 20));
  EXPECT_EQ(text.substr(0, 6), "[\"YWFh");
  EXPECT_EQ(text.substr(4002, 7), "\",\"YmJi");
  EXPECT_EQ(text.substr(text.size() - 6), "YWFh\"]");
}
