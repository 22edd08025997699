/*
 * Maps task memory straight onto malloc, realloc and free; a zero-size allocation asks for one
 * byte, avoiding malloc's implementation-defined null.
 */
#include <cstdlib>

#include "platform/com/objbase.h"

void* CoTaskMemAlloc(SIZE_T size) { return std::malloc(size == 0 ? 1 : size); }

void* CoTaskMemRealloc(void* block, SIZE_T size) {
  if (block == nullptr) return CoTaskMemAlloc(size);
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

void CoTaskMemFree(void* block) { std::free(block); }
