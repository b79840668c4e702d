#pragma once

#include <exception>
#include <string>

#include "platform/win/Export.h"

// Base of Lumen's exceptions. They are thrown and caught inside the library
// (file I/O turns them into error values) and never cross the exported
// interface.
class VDD_API IException : public std::exception {
 public:
  // The message, in the library's wide text.
  virtual std::wstring errorMessage() const = 0;
  // Shows the message to the person at the machine: here, one line on stderr.
  virtual void exceptionMsgBox() const;
  // The default handling of an exception nobody looks at closely: one log
  // record of level 2 with the message.
  virtual void handleException() const;
  // The message as UTF-8, for code that only knows std::exception.
  const char* what() const noexcept override;

 private:
  mutable std::string what_;
};
