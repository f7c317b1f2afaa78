// The one translation unit that compiles Asio's (and Asio SSL's) implementation; every other user
// sees only declarations, which keeps the build fast on small machines.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
