// GetBestInterface: the kernel's routing decides. A datagram socket
// connected to the destination (no packet is sent) is given the local
// address the route would use; the interface that holds that address is the
// answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "platform/iphlp/sysinfo.h"

namespace {

// The local address (network order) the system would send from toward
// `dest`; false when there is no route.
bool RouteSource(IPAddr dest, uint32_t* source, DWORD* error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    *error = ERROR_CAN_NOT_COMPLETE;
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = dest;
  to.sin_port = htons(9);  // any port: connecting a datagram socket sends nothing
  bool ok = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0) {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET) {
      *source = local.sin_addr.s_addr;
      ok = true;
    } else {
      *error = ERROR_CAN_NOT_COMPLETE;
    }
  } else {
    *error = ERROR_NETWORK_UNREACHABLE;
  }
  ::close(fd);
  return ok;
}

}  // namespace

DWORD GetBestInterface(IPAddr destAddr, DWORD* bestIfIndex) {
  if (bestIfIndex == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD injected = NO_ERROR;
  if (platform::iphlp::detail::InjectedBestInterface(destAddr, &injected, bestIfIndex)) return injected;
  uint32_t source = 0;
  DWORD error = NO_ERROR;
  if (!RouteSource(destAddr, &source, &error)) return error;
  std::vector<MIB_IPADDRROW> rows;
  if (!platform::iphlp::detail::ReadRows(&rows)) return ERROR_CAN_NOT_COMPLETE;
  for (const MIB_IPADDRROW& row : rows) {
    if (row.dwAddr == source) {
      *bestIfIndex = row.dwIndex;
      return NO_ERROR;
    }
  }
  return ERROR_CAN_NOT_COMPLETE;
}
