#pragma once
// The factories of the kinds table (one per way of opening a link).
#include <memory>

#include "link/BusLink.h"

namespace ms::links {

std::unique_ptr<BusLink> OpenMasterSerial(const LinkAddress&, const LinkOpenContext&, LinkFailure&);
std::unique_ptr<BusLink> OpenMasterUdp(const LinkAddress&, const LinkOpenContext&, LinkFailure&);
std::unique_ptr<BusLink> OpenConverter(const LinkAddress&, const LinkOpenContext&, LinkFailure&);
std::unique_ptr<BusLink> OpenGateway(const LinkAddress&, const LinkOpenContext&, LinkFailure&);

}  // namespace ms::links
