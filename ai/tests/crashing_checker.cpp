// A stand-in for lmvai-check-container in the tests of the container check: a container whose
// bytes carry the crash mark makes it die of a segmentation fault, as a container that crashes the
// importer would make the real checker die; every other container goes to the real checker. Each
// run is counted in a file beside the container ("<container>.runs").
#include "testsupport/CheckerCrashMarker.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

bool carriesCrashMark(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find(testmodels::kCheckerCrashMarker) != std::string::npos;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc < 2)
    return 2;
  const std::string container = argv[1];
  if (FILE* runs = std::fopen((container + ".runs").c_str(), "a")) {
    std::fputs("run\n", runs);
    std::fclose(runs);
  }
  if (carriesCrashMark(container)) {
    std::signal(SIGSEGV, SIG_DFL);   // die of it, also where a sanitizer would catch it
    std::raise(SIGSEGV);
    return 1;
  }
  const std::string real = std::string(LUMIVO_BIN_DIR) + "/lmvai-check-container";
  argv[0] = const_cast<char*>(real.c_str());
  execv(real.c_str(), argv);
  return 2;
}
