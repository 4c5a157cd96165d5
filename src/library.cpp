// libQUONSecurityLitew-1-3.so is made of its components, linked whole; this
// file only gives the shared library a translation unit of its own.
