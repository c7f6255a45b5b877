// The allocator behind the text types in the native build: the C library's, which
// AddressSanitizer watches, so that a read or write past a text's storage is caught.
#include <stdlib.h>

#include "platform/heap.h"

void* AllocateBytes(uint32_t byteCount) { return malloc(byteCount); }
void* AllocateZeroedBytes(uint32_t byteCount) { return calloc(1, byteCount); }
void FreeBytes(void* block) { free(block); }
