# The warnings every target of ours is built with, and builds fail on. Linked by each target,
# so that the set is written once.
add_library(custact_warnings INTERFACE)
target_compile_options(custact_warnings INTERFACE -Wall -Wextra -Wshadow -Werror)
