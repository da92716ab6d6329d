#include <malloc.h>

#include "platform/memory.h"

namespace beaconry {

void return_free_memory() {
  // The C runtime's heap hands its unused blocks back to the system.
  ::_heapmin();
}

}  // namespace beaconry
