// The launcher's temporary folder on Windows, its rights and its identity: the TempFolder of
// Platform::makeTempFolder, through Win32 alone.
#pragma once

#include <memory>
#include <string>

#include "platform.hpp"

namespace quorlin {

// Makes the folder as Platform::makeTempFolder promises. It goes in the folder GetTempPathW
// names, as the prefix and random decimal digits (up to 100 tries when a name is taken), with a
// protected access list that lets in the current user alone, with full control passed on to
// everything created inside. The folder is then held by a handle that lists it and shares reading
// and writing but not deletion, and is known by its identity (volume and file index); a folder
// that turns out not to be a plain one (a link or another reparse point) is removed again when
// empty and fails. The TempFolder returned keeps that contract:
// - writeFile creates the file new (CREATE_NEW): a name already there, a link among them, fails
//   and the existing file, or what a link leads to, is left as it was. It notes the identity of
//   the file it wrote.
// - remove checks first that the folder held is still a plain folder and that its path still
//   leads to it; only then does it remove each file written that is still, by identity, the plain
//   file written, then the folder by the same check. Every removal goes through a handle opened
//   on the entry itself (no link followed) and checked before it goes. Under Wine, which does not
//   hold Unix programs to the sharing of the hold, these checks are what stands.
Result<std::unique_ptr<TempFolder>> makeWindowsTempFolder(const std::string& prefix);

}  // namespace quorlin
