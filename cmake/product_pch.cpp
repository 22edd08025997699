// The library that makes the system's shared precompiled header.
