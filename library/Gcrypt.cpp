#include "library/Gcrypt.h"

#include <gcrypt.h>

#include <mutex>
#include <stdexcept>

namespace vorelgcrypt {

void Ensure()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
            return; // another part of the process did it
        // libgcrypt uses "fast" gathers for its AVX2 Twofish only. On the
        // Intel CPUs it deems fast (Skylake on), the microcode's fix for
        // gather data sampling has made them slow: there that code runs at
        // a third of the speed of the 3-way code, slower than one block at
        // a time. Must come before the version check, which detects the CPU.
        gcry_control(GCRYCTL_DISABLE_HWF, "intel-fast-vpgather", nullptr);
        if (!gcry_check_version(GCRYPT_VERSION))
            throw std::runtime_error("libgcrypt version mismatch");
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

} // namespace vorelgcrypt
