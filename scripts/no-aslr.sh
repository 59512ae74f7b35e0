# Sourced by the scripts that run sanitized programs. Sets the array `norand`
# to a command prefix that runs a program without address-space
# randomisation, or to nothing where the machine does not allow that.
#
# clang 14's sanitizer runtimes expect their shadow memory at fixed places;
# kernels that randomise mmap with more bits than they know can put a library
# there first, and the program then dies at start. Without randomisation
# that cannot happen.
norand=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norand=(setarch "$(uname -m)" -R)
fi
