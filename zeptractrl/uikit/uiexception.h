// Raised when a window class the kit needs cannot be registered.
#pragma once

#include <exception>

class CResourceException : public std::exception {
 public:
  const char* what() const noexcept override { return "resource exception"; }
};
