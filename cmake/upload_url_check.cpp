// Run at configure time: exits 0 when libcurl's URL parser accepts argv[1], and otherwise prints
// the parser's reason and exits 1, so that a build never ships an endpoint the upload would refuse.
#include <curl/curl.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  CURLU* url = curl_url();
  if (url == nullptr) return 2;
  const CURLUcode code = curl_url_set(url, CURLUPART_URL, argv[1], 0);
  curl_url_cleanup(url);
  if (code == CURLUE_OK) return 0;
  std::fputs(curl_url_strerror(code), stdout);
  return 1;
}
