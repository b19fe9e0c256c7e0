// Prints what the library reports about each image file given.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--out DIR] FILE...\n", argv[0]);
    return 2;
  }
  return 0;
}
