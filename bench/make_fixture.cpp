#include <cstdio>
#include <cstdlib>

#include "bench/large_fixture.h"

// Usage: quorvel-bench-fixture [ROOT [SCALE]] — writes (or completes) the large fixture and
// prints its root, for the shell-pipeline comparisons in bench/.
int main(int argc, char** argv) {
  const std::string root = argc > 1 ? argv[1] : benchFixtureRoot();
  const double scale = argc > 2 ? std::atof(argv[2]) : benchScale();
  const LargeFixture fixture = makeLargeFixture(root, scale, benchVaried());
  std::printf("%s\n", fixture.root.c_str());
  return 0;
}
