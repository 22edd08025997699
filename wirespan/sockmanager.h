// CSockManager: makes the transport's sockets a hundred at a time (each
// hand-out opens a fresh socket) and keeps the settings handed to
// IConnecter::SetSockSettings; of them only the source address of outgoing
// connections (mode SOCK_SETTINGS_LOCAL_ADDRESS) is read, by the connect.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "shared/endpoint.h"
#include "wirespan/objectmanager.h"
#include "wirespan/sock.h"

struct ISockManager : IQKUnknown {
  QK_INTERFACE(ISockManager)

  // E_FAIL when a given text has 256 or more characters.
  virtual HRESULT SetSettings(int32_t mode, const IpEndPoint& endPoint, const wchar_t* text1,
                              const wchar_t* text2) = 0;

 protected:
  ~ISockManager() = default;
};

class CSockManager : public CObjectManagerFor<CSock, 100>, public ISockManager {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  static constexpr size_t kMaxText = 255;

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT SetSettings(int32_t mode, const IpEndPoint& endPoint, const wchar_t* text1, const wchar_t* text2) override;
  // Where outgoing connections leave from (host order); 0: the system
  // chooses.
  uint32_t OutgoingAddress() const { return m_outgoingAddress.load(); }

 private:
  std::atomic<uint32_t> m_outgoingAddress{0};
  std::mutex m_settingsLock;
  int32_t m_mode = 0;
  IpEndPoint m_endPoint{0, 0};
  std::wstring m_text1, m_text2;
};
