// Makes a kernel parameter file: pads an XML document with "0" characters to
// whole 8-byte blocks and enciphers it with this build's parameter-file key.
//
//   stravon_paramfile_encipher <document.xml> <parameters.dat>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stravon/core/parameterfile.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <document.xml> <parameters.dat>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (document.empty() || document.size() > kMaxParameterFileSize) {
    std::fprintf(stderr, "the document must hold 1 to %u bytes\n", kMaxParameterFileSize);
    return 1;
  }
  if (document.back() == '0') {
    std::fprintf(stderr, "the document must not end in \"0\" (it would be taken for padding)\n");
    return 1;
  }
  const std::vector<uint8_t> cipher = EncipherParameterText(document, ParameterFileKey());
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(cipher.data()), static_cast<std::streamsize>(cipher.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
