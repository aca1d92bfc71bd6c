#include "bus/Bus.h"

namespace ms {

Bus::Bus(AppState& state, Clock& clock, Host& host) : state_(state), clock_(clock), host_(host) {}

}  // namespace ms
