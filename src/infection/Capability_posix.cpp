#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "infection/InfectionFiles_posix.h"

bool HasEffectiveCapability(int cap) {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
  const int word = cap / 32;
  if (word < 0 || word >= _LINUX_CAPABILITY_U32S_3) return false;
  return (data[word].effective & (1u << (cap % 32))) != 0;
}
