#pragma once
// Result codes in the Windows form that the suite's interfaces return
// (0 for success, negative 32-bit values for failures), made from errno
// values so that SystemErrorMessage can tell the system's text.

// The HRESULT form of an errno value (0 stays 0), as Windows wraps its own
// error numbers: 0x80070000 + the number.
int HResultFromErrno(int Error);
