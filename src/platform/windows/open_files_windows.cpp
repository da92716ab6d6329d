// Windows sets no per-process limit on sockets and file handles beyond the
// system's resources, and its handle numbers do not count open files: the
// limit is unknown (0). Only the C runtime's stdio streams have a maximum,
// raised here as far as it goes.
#include <stdio.h>

#include "platform/open_files.h"

namespace beaconry {

long raise_open_files_limit() {
  ::_setmaxstdio(8192);
  return 0;
}

long open_files_limit() {
  return 0;
}

}  // namespace beaconry
