/* The floor of a single-threaded offline walk: what any walk that judges files by their entry
 * code must do at least. It lists every folder (by descriptor, no link followed), looks at every
 * entry, and of each regular file larger than 65,000 bytes reads the headers (the first 4 KiB:
 * DOS header, PE header, section table) and, for a PE image, 512 bytes at its entry point's file
 * offset. It prints the number of large files read. No output per file, no checks beyond that.
 *
 * usage: walk_floor ROOT */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned long g_large;

static uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t le16(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }

static void read_headers(int dir, const char* name, off_t size) {
  int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NOATIME | O_CLOEXEC);
  if (fd < 0) fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  ++g_large;
  unsigned char head[4096];
  ssize_t n = pread(fd, head, sizeof head, 0);
  if (n >= 64 && head[0] == 'M' && head[1] == 'Z') {
    uint32_t pe = le32(head + 0x3C);
    if (pe <= (uint32_t)n - 24 && memcmp(head + pe, "PE\0\0", 4) == 0) {
      uint16_t sections = le16(head + pe + 6), optional = le16(head + pe + 20);
      uint32_t entry = pe + 24 + 16 <= (uint32_t)n ? le32(head + pe + 24 + 16) : 0;
      uint32_t table = pe + 24 + optional;
      for (uint16_t s = 0; s < sections && table + 40 * (s + 1) <= (uint32_t)n; ++s) {
        const unsigned char* sec = head + table + 40 * s;
        uint32_t va = le32(sec + 12), vsize = le32(sec + 8), raw = le32(sec + 20);
        if (entry >= va && entry < va + vsize) {
          unsigned char code[512];
          off_t at = (off_t)raw + (entry - va);
          if (at < size) (void)pread(fd, code, sizeof code, at);
          break;
        }
      }
    }
  }
  close(fd);
}

static void walk(int fd) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  struct dirent* d;
  while ((d = readdir(dir)) != NULL) {
    if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int sub = openat(dirfd(dir), d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) walk(sub);
    } else if (S_ISREG(st.st_mode) && st.st_size > 65000) {
      read_headers(dirfd(dir), d->d_name, st.st_size);
    }
  }
  closedir(dir);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: walk_floor ROOT\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[1]);
    return 2;
  }
  walk(fd);
  printf("%lu\n", g_large);
  return 0;
}
