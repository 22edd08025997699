// The address rows: from getifaddrs, or the rows a test injected.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <mutex>
#include <optional>

#include "platform/iphlp/sysinfo.h"
#include "platform/iphlp/testhooks.h"

namespace platform {
namespace iphlp {
namespace {

// Holds what the tests set, with one lock over all fields. While neither answer is set, the
// machine itself is asked.
struct Injected {
  std::mutex lock;
  // An empty vector here is an injected empty table, while no value at all means the machine's own
  // rows, so the two cases must stay apart.
  std::optional<std::vector<MIB_IPADDRROW>> rows;
  bool bestSet = false;
  DWORD bestError = NO_ERROR;
  DWORD bestIndex = 0;
  uint32_t lastDest = 0;
  int bestCalls = 0;
};

Injected& State() {
  static Injected* state = new Injected();  // never destroyed: used until the process ends
  return *state;
}

MIB_IPADDRROW MakeRow(uint32_t addrNet, uint32_t maskNet, uint32_t index) {
  MIB_IPADDRROW row{};
  row.dwAddr = addrNet;
  row.dwMask = maskNet;
  row.dwIndex = index;
  row.dwBCastAddr = 1;
  row.dwReasmSize = 65535;
  row.wType = MIB_IPADDR_PRIMARY;
  return row;
}

}  // namespace

namespace detail {

bool ReadRows(std::vector<MIB_IPADDRROW>* rows) {
  rows->clear();
  {
    // The block ends the lock before getifaddrs runs, so the system is asked without holding it.
    Injected& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.rows) {
      *rows = *s.rows;
      return true;
    }
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs also lists IPv6 and link-layer entries, and entries with no address at all; an
    // interface with two IPv4 addresses gives two rows.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    const auto* addr = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    uint32_t mask = 0;
    if (it->ifa_netmask != nullptr && it->ifa_netmask->sa_family == AF_INET)
      mask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr;
    // if_nametoindex gives 0 when the interface has gone since the listing; the row is kept with
    // that index.
    const unsigned index = it->ifa_name != nullptr ? if_nametoindex(it->ifa_name) : 0;
    rows->push_back(MakeRow(addr->sin_addr.s_addr, mask, index));
  }
  freeifaddrs(list);
  return true;
}

bool InjectedBestInterface(IPAddr dest, DWORD* result, DWORD* index) {
  Injected& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  // Leaving before the two recording lines means that calls answered by the real system are
  // neither counted nor remembered.
  if (!s.bestSet) return false;
  s.lastDest = dest;
  ++s.bestCalls;
  *result = s.bestError;
  // On an injected error the caller's index keeps its former value.
  if (s.bestError == NO_ERROR) *index = s.bestIndex;
  return true;
}

}  // namespace detail

namespace testhooks {

void SetAddressTable(const std::vector<Row>& rows) {
  std::vector<MIB_IPADDRROW> table;
  table.reserve(rows.size());
  // Rows are stored in network order here, as getifaddrs delivers them, so ReadRows can hand out
  // either kind unchanged.
  for (const Row& r : rows) table.push_back(MakeRow(htonl(r.address), htonl(r.mask), r.index));
  Injected& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.rows = std::move(table);
}

void SetBestInterface(DWORD error, uint32_t index) {
  Injected& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  // The call count and last destination are not cleared, so they run on when a test changes the
  // answer; Reset clears them.
  s.bestSet = true;
  s.bestError = error;
  s.bestIndex = index;
}

uint32_t LastBestInterfaceDestination() {
  Injected& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.lastDest;
}

int BestInterfaceCalls() {
  Injected& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.bestCalls;
}

void Reset() {
  Injected& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.rows.reset();
  s.bestSet = false;
  s.bestError = NO_ERROR;
  s.bestIndex = 0;
  s.lastDest = 0;
  s.bestCalls = 0;
}

}  // namespace testhooks
}  // namespace iphlp
}  // namespace platform
