/*
 * Builds the explanation for a plugin executable that did not speak the protocol: a fixed list of
 * likely causes, then facts about the file. DiagnoseExecutable adds those facts only if it can
 * stat the path, and the architecture line only if the file's first bytes show a known binary
 * format. Owner, group and architecture are printed beside this process's own values, so that a
 * mismatch shows.
 */
#include "plugin/client/diagnose.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>

#include "common/textfmt.h"

namespace plugin {
namespace {

constexpr const char* kDiagnosis =
    "This usually means\n"
    "  the plugin was not compiled for this architecture,\n"
    "  the plugin is missing dynamic-link libraries necessary to run,\n"
    "  the plugin is not executable by this process due to file permissions, or\n"
    "  the plugin failed to negotiate the initial tethra protocol handshake\n";

// The architecture this program was built for, in the names plugin authors
// build for.
constexpr const char* currentArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Little-endian only; a big-endian build matches no branch here and reports "unknown".
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

struct MachineName {
  uint32_t id;
  const char* name;
};
constexpr MachineName kElfMachines[] = {{3, "EM_386"},   {8, "EM_MIPS"},  {20, "EM_PPC"},     {21, "EM_PPC64"},
                                        {22, "EM_S390"}, {40, "EM_ARM"},  {62, "EM_X86_64"}, {183, "EM_AARCH64"},
                                        {243, "EM_RISCV"}};
constexpr MachineName kMachOCpus[] = {{7, "CpuI386"}, {12, "CpuArm"}, {18, "CpuPpc"}, {0x01000007, "CpuAmd64"},
                                      {0x0100000c, "CpuArm64"}, {0x01000012, "CpuPpc64"}};
constexpr MachineName kPEMachines[] = {{0x14c, "IMAGE_FILE_MACHINE_I386"}, {0x8664, "IMAGE_FILE_MACHINE_AMD64"},
                                       {0x1c0, "IMAGE_FILE_MACHINE_ARM"}, {0x1c4, "IMAGE_FILE_MACHINE_ARMNT"},
                                       {0xaa64, "IMAGE_FILE_MACHINE_ARM64"}};

// Without an `unknown` text, an id missing from the table is shown in decimal: in the ELF table
// 183 gives "EM_AARCH64", but 50 gives "50".
std::string machineName(const MachineName* begin, const MachineName* end, uint32_t id, const char* unknown) {
  for (const MachineName* m = begin; m != end; ++m) {
    if (m->id == id) return m->name;
  }
  return unknown ? unknown : std::to_string(id);
}

// Reads n bytes, lowest first, so 0x3e 0x00 gives 62. The caller keeps at + n within b, and n is
// at most 4 to fit the result. The cast to unsigned char stops bytes from 0x80 up from being
// sign-extended.
uint32_t little(const std::string& b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

// "  ELF architecture: ..." and its kin, or nothing for other files.
std::optional<std::string> architectureNote(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Cuts the buffer to what was really read, so the size checks below count file bytes. An
  // unreadable file leaves it empty and gets no note.
  head.resize(static_cast<size_t>(in.gcount()));
  std::string kind, machine;
  if (head.size() >= 20 && head.compare(0, 4, "\x7f" "ELF") == 0) {
    kind = "ELF";
    // The machine field is the two bytes at offset 18, hence the minimum of 20 bytes.
    machine = machineName(std::begin(kElfMachines), std::end(kElfMachines), little(head, 18, 2), nullptr);
  } else if (head.size() >= 8 && (little(head, 0, 4) == 0xfeedface || little(head, 0, 4) == 0xfeedfacf)) {
    kind = "MachO";
    machine = machineName(std::begin(kMachOCpus), std::end(kMachOCpus), little(head, 4, 4), nullptr);
  } else if (head.size() >= 0x40 && head.compare(0, 2, "MZ") == 0) {
    // The four bytes at 0x3c hold the offset of the PE header, whose machine field follows its
    // 4-byte signature.
    const uint32_t pe = little(head, 0x3c, 4);
    // The length is passed explicitly because the signature contains zero bytes, which would
    // otherwise end the string early. A header beyond the 4096 bytes read gives no note: an offset
    // of 5000 fails the first test.
    if (pe + 6 > head.size() || head.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return std::nullopt;
    kind = "PE";
    machine = machineName(std::begin(kPEMachines), std::end(kPEMachines), little(head, pe + 4, 2), "unknown");
  } else {
    return std::nullopt;
  }
  return common::Sprintf("  %s architecture: %s (current architecture: %s)\n", kind, machine, currentArch());
}

std::string userName(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  // A uid without an account entry, common in containers, shows as "?".
  return pw ? pw->pw_name : "?";
}

std::string groupName(gid_t gid) {
  const group* gr = getgrgid(gid);
  return gr ? gr->gr_name : "?";
}

// The permission text of a mode, as "-rwxr-xr-x".
std::string modeText(mode_t mode) {
  std::string out = S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "L" : "-";
  const char* rwx = "rwxrwxrwx";
  // The mask moves from owner read (0400) down to execute for others (0001), so mode 0754 gives
  // "rwxr-xr--".
  for (int i = 0; i < 9; ++i) out += (mode & (0400 >> i)) ? rwx[i] : '-';
  return out;
}

}  // namespace

std::string DiagnoseExecutable(const std::string& path) {
  std::string notes;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    notes = "\nAdditional notes about plugin:\n";
    notes += common::Sprintf("  Path: %s\n", path);
    notes += common::Sprintf("  Mode: %s\n", modeText(st.st_mode));
    notes += common::Sprintf("  Owner: %d [%s] (current: %d [%s])\n", static_cast<int64_t>(st.st_uid),
                             userName(st.st_uid), static_cast<int64_t>(getuid()), userName(getuid()));
    notes += common::Sprintf("  Group: %d [%s] (current: %d [%s])\n", static_cast<int64_t>(st.st_gid),
                             groupName(st.st_gid), static_cast<int64_t>(getgid()), groupName(getgid()));
    // A script or any other unrecognised file simply gets no architecture line.
    if (auto arch = architectureNote(path)) notes += *arch;
  }
  return kDiagnosis + notes;
}

}  // namespace plugin
