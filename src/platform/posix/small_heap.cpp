// The C library's allocator in the static musl build.  lks asks for a few
// blocks (the names of -j and -f, a command's path, the reader of a
// directory at each look at a pattern), and musl's own allocator was a
// sixth of the binary: the text of a small static binary is mapped whole
// at its first fault, so every run paid for it in memory.  A block is a
// power of two from pages taken a chunk at a time, and goes back onto a
// list of its size when freed; a larger one has pages of its own, given
// back when freed.  lks runs one thread, and the child of posix_spawn
// allocates nothing before its exec.  Compiled with -fno-builtin, so that
// the compiler does not turn calloc's malloc and memset into a call of
// calloc.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

namespace {

// Before each block: its size, so that free and realloc know it.  16
// bytes, which keeps every block at the 16-byte alignment malloc owes.
struct block_head {
  size_t shift;   // a block of 1 << shift bytes; 0: pages of its own
  size_t length;  // the whole of it, head included
};
const size_t HEAD = sizeof(block_head);

const size_t SMALLEST_SHIFT = 5;  // 32 bytes: the head and 16
const size_t LARGEST_SHIFT = 16;  // 64 KiB; a larger block has own pages
const size_t CHUNK = size_t{1} << 18;
const size_t PAGE = 4096;

void* free_blocks[LARGEST_SHIFT + 1];
char* chunk_next;
size_t chunk_left;

// Anonymous pages: the kernel gives them zeroed and only as touched.
void* take_pages(size_t length) {
  void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

block_head* head_of(void* block) {
  return reinterpret_cast<block_head*>(static_cast<char*>(block) - HEAD);
}

void* block_after(block_head* head) {
  return reinterpret_cast<char*>(head) + HEAD;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  if (size > SIZE_MAX / 2) {
    errno = ENOMEM;
    return nullptr;
  }
  size_t needed = size + HEAD;
  if (needed > size_t{1} << LARGEST_SHIFT) {
    size_t length = (needed + PAGE - 1) & ~(PAGE - 1);
    auto* head = static_cast<block_head*>(take_pages(length));
    if (!head) {
      errno = ENOMEM;
      return nullptr;
    }
    *head = {0, length};
    return block_after(head);
  }
  size_t shift = SMALLEST_SHIFT;
  while (size_t{1} << shift < needed)
    ++shift;
  if (free_blocks[shift]) {
    void* block = free_blocks[shift];
    free_blocks[shift] = *static_cast<void**>(block);
    return block;  // its head still tells its size
  }
  size_t length = size_t{1} << shift;
  if (chunk_left < length) {
    // What is left of the old chunk stays unused: a run asks for so few
    // blocks that it is not worth a list of its own.
    auto* pages = static_cast<char*>(take_pages(CHUNK));
    if (!pages) {
      errno = ENOMEM;
      return nullptr;
    }
    chunk_next = pages;
    chunk_left = CHUNK;
  }
  auto* head = reinterpret_cast<block_head*>(chunk_next);
  chunk_next += length;
  chunk_left -= length;
  *head = {shift, length};
  return block_after(head);
}

void free(void* block) {
  if (!block)
    return;
  block_head* head = head_of(block);
  if (head->shift == 0) {
    munmap(head, head->length);
    return;
  }
  *static_cast<void**>(block) = free_blocks[head->shift];
  free_blocks[head->shift] = block;
}

void* calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = malloc(count * size);
  if (block)
    memset(block, 0, count * size);
  return block;
}

void* realloc(void* block, size_t size) {
  if (!block)
    return malloc(size);
  size_t room = head_of(block)->length - HEAD;
  if (size <= room)
    return block;
  void* moved = malloc(size);
  if (!moved)
    return nullptr;
  memcpy(moved, block, room);
  free(block);
  return moved;
}

}  // extern "C"
