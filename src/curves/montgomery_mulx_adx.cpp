#include "curves/montgomery_mulx_adx.h"

namespace curves {

#if defined(__x86_64__)
bool CpuHasMulxAdx() {
  __builtin_cpu_init();  // may run before any constructor
  return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("adx");
}
#endif

}  // namespace curves
