#pragma once

// A failure for want of disk space, however it reaches its handler: an error of a type marked
// LackOfSpace (the storage layer's for a full disk), or a system error ENOSPC or EDQUOT, thrown
// itself or among the causes of what was thrown. It asks something else of the user than a
// broken file does: free some space and try again. Nothing is damaged, and nothing is to be
// restored or replaced for it.
//
//   } catch (const std::exception& e) {
//       if (isLackOfSpace(e)) ...  // name it as such, keep every file as it is

#include <exception>

namespace mervane::common::control {

// Marks an error type whose failures are a lack of space.
class LackOfSpace {
public:
    virtual ~LackOfSpace() = default;
};

bool isLackOfSpace(const std::exception& error);
bool isLackOfSpace(const std::exception_ptr& error);
// errno values that mean it.
bool isLackOfSpaceErrno(int error);

}  // namespace mervane::common::control
