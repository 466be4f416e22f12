#include "startup/code_pages.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace lumora::app {
namespace {

struct Released {
    std::size_t bytes = 0;
    bool done = false;
};

bool has_text_relocations(const dl_phdr_info& info) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info.dlpi_phdr[i];
        if (header.p_type != PT_DYNAMIC) continue;
        for (auto* entry = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + header.p_vaddr); entry->d_tag != DT_NULL;
             ++entry) {
            if (entry->d_tag == DT_TEXTREL) return true;
            if (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL) != 0) return true;
        }
    }
    return false;
}

int release_executable(dl_phdr_info* info, std::size_t, void* data) {
    auto& released = *static_cast<Released*>(data);
    // The executable comes first, under an empty name.
    if (released.done) return 1;
    released.done = true;
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') return 1;
    // Code the loader patched lives in copies of its own; dropping them would bring back the unpatched file.
    if (has_text_relocations(*info)) return 1;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Relocated data made read-only afterwards: normally inside the writable segment, skipped in any case.
    std::uintptr_t relro_begin = 0, relro_end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_GNU_RELRO) continue;
        relro_begin = (info->dlpi_addr + header.p_vaddr) & ~(page - 1);
        relro_end = (info->dlpi_addr + header.p_vaddr + header.p_memsz + page - 1) & ~(page - 1);
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_W) != 0) continue;
        // Whole pages inside the segment only, so a page shared with a neighbouring segment is never dropped.
        const std::uintptr_t begin = (info->dlpi_addr + header.p_vaddr + page - 1) & ~(page - 1);
        const std::uintptr_t end = (info->dlpi_addr + header.p_vaddr + header.p_memsz) & ~(page - 1);
        if (end <= begin || (begin < relro_end && relro_begin < end)) continue;
        if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0) released.bytes += end - begin;
    }
    return 1;
}

}  // namespace

std::size_t release_code_pages() {
    Released released;
    ::dl_iterate_phdr(&release_executable, &released);
    return released.bytes;
}

}  // namespace lumora::app
