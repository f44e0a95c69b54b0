// Boost.URL compiled from its sources, for builds that cannot link Debian's libboost_url
// (built against libstdc++).
#include <boost/url/src.hpp>
