/*
 * Reads an ELF file's dynamic linking facts with libelf. readElfFile and readElfData start libelf,
 * open the file or buffer, and pass the handle to readElf. readElf checks the header and hands
 * each dynamic, verneed or verdef section to a reader, and all of them fill one ElfFile. OpenElf
 * releases the handle and the descriptor on every exit, including a thrown PackFailure. The
 * version sections are chains of relative offsets, and each step is bounded by within and by the
 * record count in sh_info.
 */
#include "elf_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "pack_failure.h"

namespace {

// Closes what it was given, whichever way the reading ends.
struct OpenElf {
  int fd = -1;
  Elf* elf = nullptr;
  // The handle is ended before the descriptor it reads from is closed.
  ~OpenElf() {
    if (elf != nullptr) elf_end(elf);
    if (fd >= 0) ::close(fd);
  }
};

std::string stringAt(Elf* elf, size_t table, size_t offset) {
  // A bad offset gives an empty string, not a failure.
  const char* s = elf_strptr(elf, table, offset);
  return s != nullptr ? std::string(s) : std::string();
}

void readDynamic(Elf* elf, Elf_Scn* section, const GElf_Shdr& header, ElfFile& file) {
  Elf_Data* data = elf_getdata(section, nullptr);
  // A zero entry size would divide by zero below.
  if (data == nullptr || header.sh_entsize == 0) return;
  const size_t count = header.sh_size / header.sh_entsize;
  for (size_t i = 0; i < count; ++i) {
    GElf_Dyn entry;
    if (gelf_getdyn(data, static_cast<int>(i), &entry) == nullptr) break;
    // DT_NULL ends the array, and any entries after it are padding.
    if (entry.d_tag == DT_NULL) break;
    const auto value = static_cast<size_t>(entry.d_un.d_val);
    switch (entry.d_tag) {
      case DT_NEEDED:
        // The dynamic section's sh_link names the string table that holds its strings.
        file.needed.push_back(stringAt(elf, header.sh_link, value));
        break;
      case DT_SONAME:
        file.soname = stringAt(elf, header.sh_link, value);
        break;
      case DT_RPATH:
        file.rpath = stringAt(elf, header.sh_link, value);
        break;
      case DT_RUNPATH:
        file.runpath = stringAt(elf, header.sh_link, value);
        break;
      default:
        break;
    }
  }
}

// libelf takes offsets as int: one past the data or past INT_MAX ends a chain (a damaged file
// could otherwise wrap around to the start and loop as long as its record count says).
bool within(const Elf_Data* data, size_t offset) {
  return offset < data->d_size && offset <= static_cast<size_t>(INT_MAX);
}

// Each record and each of its entries holds the offset of the next, always further on; sh_info
// says how many records there are.
void readVersionNeeds(Elf* elf, Elf_Scn* section, const GElf_Shdr& header, ElfFile& file) {
  Elf_Data* data = elf_getdata(section, nullptr);
  if (data == nullptr) return;
  size_t offset = 0;
  // Stops after sh_info records even if the offsets run on.
  for (size_t i = 0; i < header.sh_info; ++i) {
    GElf_Verneed need;
    if (!within(data, offset) || gelf_getverneed(data, static_cast<int>(offset), &need) == nullptr)
      break;
    const std::string library = stringAt(elf, header.sh_link, need.vn_file);
    // vn_aux counts from the start of its record, and each vna_next counts from the current entry.
    size_t auxOffset = offset + need.vn_aux;
    for (size_t j = 0; j < need.vn_cnt; ++j) {
      GElf_Vernaux aux;
      if (!within(data, auxOffset) ||
          gelf_getvernaux(data, static_cast<int>(auxOffset), &aux) == nullptr)
        break;
      file.versionNeeds.push_back({library, stringAt(elf, header.sh_link, aux.vna_name)});
      // A zero next offset ends the chain, since adding it would read the same entry again.
      if (aux.vna_next == 0) break;
      auxOffset += aux.vna_next;
    }
    if (need.vn_next == 0) break;
    offset += need.vn_next;
  }
}

void readVersionDefinitions(Elf* elf, Elf_Scn* section, const GElf_Shdr& header, ElfFile& file) {
  Elf_Data* data = elf_getdata(section, nullptr);
  if (data == nullptr) return;
  size_t offset = 0;
  for (size_t i = 0; i < header.sh_info; ++i) {
    GElf_Verdef definition;
    if (!within(data, offset) ||
        gelf_getverdef(data, static_cast<int>(offset), &definition) == nullptr)
      break;
    GElf_Verdaux aux;
    // The first name is the version's own; VER_FLG_BASE marks the entry naming the file.
    if ((definition.vd_flags & VER_FLG_BASE) == 0 && within(data, offset + definition.vd_aux) &&
        gelf_getverdaux(data, static_cast<int>(offset + definition.vd_aux), &aux) != nullptr)
      file.versionDefinitions.push_back(stringAt(elf, header.sh_link, aux.vda_name));
    if (definition.vd_next == 0) break;
    offset += definition.vd_next;
  }
}

std::optional<ElfFile> readElf(Elf* elf, const std::string& name) {
  // Anything that is not ELF, such as an archive, a text file or a failed open, gives nullopt, not
  // a failure.
  if (elf == nullptr || elf_kind(elf) != ELF_K_ELF) return std::nullopt;
  GElf_Ehdr header;
  if (gelf_getehdr(elf, &header) == nullptr)
    throw PackFailure(name + ": a damaged ELF file (" + elf_errmsg(-1) + ")");
  ElfFile file;
  // Both the machine and the 64-bit class must match, so a 32-bit x86 file is not accepted. Its
  // sections are still read.
  file.x86_64 = header.e_machine == EM_X86_64 && gelf_getclass(elf) == ELFCLASS64;
  for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr;
       section = elf_nextscn(elf, section)) {
    GElf_Shdr sectionHeader;
    if (gelf_getshdr(section, &sectionHeader) == nullptr)
      throw PackFailure(name + ": a damaged ELF file (" + elf_errmsg(-1) + ")");
    switch (sectionHeader.sh_type) {
      case SHT_DYNAMIC:
        readDynamic(elf, section, sectionHeader, file);
        break;
      case SHT_GNU_verneed:
        readVersionNeeds(elf, section, sectionHeader, file);
        break;
      case SHT_GNU_verdef:
        readVersionDefinitions(elf, section, sectionHeader, file);
        break;
      default:
        break;
    }
  }
  return file;
}

void startLibelf() {
  // libelf needs its version set before any other call. Each read repeats it.
  if (elf_version(EV_CURRENT) == EV_NONE) throw PackFailure("libelf cannot be used here");
}

}  // namespace

std::optional<ElfFile> readElfFile(const std::string& path) {
  startLibelf();
  OpenElf open;
  // O_CLOEXEC keeps the descriptor out of programs started while it is open.
  open.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (open.fd < 0) throw PackFailure(path + ": cannot be read (" + std::strerror(errno) + ")");
  open.elf = elf_begin(open.fd, ELF_C_READ, nullptr);
  return readElf(open.elf, path);
}

std::optional<ElfFile> readElfData(std::string bytes, const std::string& name) {
  startLibelf();
  OpenElf open;
  // bytes is owned by this frame, so the buffer that elf_memory reads stays alive for the whole
  // read, and the ElfFile holds its own strings.
  open.elf = elf_memory(bytes.data(), bytes.size());
  return readElf(open.elf, name);
}
