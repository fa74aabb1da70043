#include "temp_folder_windows.hpp"

#include <windows.h>
// These need windows.h first.
#include <sddl.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "win32.hpp"

namespace quorlin {

namespace {

// A security descriptor that lets in the user this process runs as and nobody else: full
// control, passed on to everything created inside, and protected from what the folder above
// would pass on.
class OwnAccess {
 public:
  static Result<OwnAccess> make() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return Failure{lastError()};
    const Handle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(std::max<DWORD>(size, sizeof(TOKEN_USER)));
    wchar_t* sid = nullptr;
    if (!GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()),
                             &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
      return Failure{lastError()};
    }
    const std::wstring text = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      return Failure{lastError()};
    }
    return OwnAccess(descriptor);
  }
  OwnAccess(OwnAccess&& other) noexcept : descriptor_(std::exchange(other.descriptor_, nullptr)) {}
  OwnAccess& operator=(OwnAccess&&) = delete;
  ~OwnAccess() { LocalFree(descriptor_); }
  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

 private:
  explicit OwnAccess(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {}
  PSECURITY_DESCRIPTOR descriptor_;
};

// What tells a file or folder from every other: its volume and its index on that volume.
struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Opens what lies at the path itself, not what a link there leads to, file or folder.
HANDLE openItself(const std::wstring& path, DWORD access, DWORD sharing) {
  return CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The identity of what the handle holds when that is a plain folder (or, for `folder` false, a
// plain file): no reparse point of any kind. Nothing otherwise, or when the system cannot tell.
std::optional<FileIdentity> plainIdentity(HANDLE handle, bool folder) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder ||
      !GetFileInformationByHandle(handle, &information)) {
    return std::nullopt;
  }
  return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                      information.nFileIndexLow};
}

// Removes what lies at the path itself when it is still the plain file or folder identified,
// through a handle to it that is checked before it goes: under Wine a link opens as what it leads
// to, which then shows another identity. A folder that is not empty stays.
void removeIfStill(const std::wstring& path, const FileIdentity& identity, bool folder) {
  const Handle item(openItself(path, DELETE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  if (!item.valid() || plainIdentity(item.get(), folder) != identity) return;
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(item.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

// The launcher's temporary folder, held by a handle that lists it and shares reading and writing
// but not deletion: the patcher can use the files inside, and nobody can rename or remove the
// folder meanwhile. Wine does not hold Unix programs to that, so removal still checks that the
// folder's path leads to this very folder.
class WindowsTempFolder : public TempFolder {
 public:
  WindowsTempFolder(std::wstring path, HANDLE held, FileIdentity identity)
      : wide_(std::move(path)), path_(narrow(wide_)), held_(held), identity_(identity) {}

  const std::string& path() const override { return path_; }

  std::optional<Failure> writeFile(const std::string& name, std::string_view bytes) override {
    // A new file only: nothing that lies there already, a link least of all, is opened.
    const std::wstring path = childPath(wide_, wide(name));
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return Failure{lastError()};
    const std::optional<FileIdentity> identity = plainIdentity(file.get(), false);
    if (!identity) return Failure{lastError()};
    written_.push_back({path, *identity});
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
      DWORD written = 0;
      if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) {
        return Failure{lastError()};
      }
      bytes.remove_prefix(written);
    }
    // Closing completes the write; its failure means the file may not be whole.
    if (!CloseHandle(file.release())) return Failure{lastError()};
    return std::nullopt;
  }

  void remove() override {
    if (!held_.valid()) return;
    const bool ours = stillOurs();
    if (ours) {
      for (const auto& [path, identity] : written_) removeIfStill(path, identity, false);
    }
    // The hold shares no deletion, not even with this process: it goes first, and the identity
    // check of the removal stands in for it.
    held_.reset();
    if (ours) removeIfStill(wide_, identity_, true);
  }

 private:
  // Whether the folder held is still a plain folder and its path still leads to it itself.
  bool stillOurs() const {
    if (plainIdentity(held_.get(), true) != identity_) return false;
    const Handle atPath(openItself(wide_, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    return atPath.valid() && plainIdentity(atPath.get(), true) == identity_;
  }

  std::wstring wide_;
  std::string path_;
  Handle held_;
  FileIdentity identity_;
  std::vector<std::pair<std::wstring, FileIdentity>> written_;
};

// Takes hold of the folder just made, which must be a plain folder; else it goes again, when it
// is empty.
Result<std::unique_ptr<TempFolder>> hold(const std::wstring& folder) {
  Handle held(openItself(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE));
  std::optional<FileIdentity> identity;
  if (held.valid()) identity = plainIdentity(held.get(), true);
  if (!identity) {
    const DWORD error = held.valid() ? ERROR_DIRECTORY : GetLastError();
    held.reset();
    RemoveDirectoryW(folder.c_str());
    return Failure{describe(error)};
  }
  return std::unique_ptr<TempFolder>(
      std::make_unique<WindowsTempFolder>(folder, held.release(), *identity));
}

}  // namespace

Result<std::unique_ptr<TempFolder>> makeWindowsTempFolder(const std::string& prefix) {
  std::wstring root(MAX_PATH + 1, L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(root.size()), root.data());
  if (length == 0 || length > root.size()) return Failure{lastError()};
  root.resize(length);
  const Result<OwnAccess> access = OwnAccess::make();
  if (!access.ok()) return Failure{access.failure()};
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), access.value().descriptor(), FALSE};
  std::random_device random;
  std::uniform_int_distribution<unsigned long> digits;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring folder = childPath(root, wide(prefix + std::to_string(digits(random))));
    if (CreateDirectoryW(folder.c_str(), &attributes)) return hold(folder);
    if (GetLastError() != ERROR_ALREADY_EXISTS) return Failure{lastError()};
  }
  return Failure{describe(ERROR_ALREADY_EXISTS)};
}

}  // namespace quorlin
