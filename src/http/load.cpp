#include "http/load.h"

namespace http {

LoadCounters& Load() {
  static LoadCounters counters;
  return counters;
}

}  // namespace http
