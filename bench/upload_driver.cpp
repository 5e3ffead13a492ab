// Uploads one archive with the real client, for measuring its time and memory from outside
// (bench/compare-upload). Prints the ticket on standard output.
#include <iostream>

#include "upload/upload_client.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: quorvel-upload-driver ARCHIVE ENDPOINT CA_FILE\n";
    return 64;
  }
  UploadConfig config = UploadConfig::fromBuild();
  config.endpoint = argv[2];
  config.caFile = argv[3];
  const Delivery delivery = UploadService::upload(argv[1], config);
  if (!delivery.delivered()) {
    std::cerr << UploadService::describe(delivery.failure) << "\n";
    return 1;
  }
  std::cout << *delivery.ticket << "\n";
  return 0;
}
