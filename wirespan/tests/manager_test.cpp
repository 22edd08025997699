/*
 * Checks the pooling of managed objects, first with a small counting probe and then with real
 * messages and their buffer blocks. GetObject hands an object out, and dropping the last client
 * reference sends it back through OnRecycle, ready for the next taker. The manager keeps one
 * reference of its own, so a count of 2 means one client and a count of 1 means idle. The global
 * counters are shared by the whole process, so the tests that need exact values from them set them
 * to zero first. Each test clears its manager, because that is what cuts the tie between manager
 * and objects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shared/pooled.h"
#include "wirespan/message.h"
#include "wirespan/messagemanager.h"

namespace {

// A managed object that notices being handed out twice and counts its
// broadcasts, recycles and destructions.
std::atomic<int> g_destroyed{0};
std::atomic<int> g_doubleHandOut{0};
// Kept outside the probe so that it can still be read after the probe has been destroyed.
std::atomic<int> g_recycled{0};

class CProbe : public CManagedPart {
 public:
  QK_MANAGED_COUNT
  ~CProbe() override { ++g_destroyed; }
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IManaged>(this, iid, out);
  }
  HRESULT OnReuse() override {
    // The exchange sets the flag and reads its old value in one step, so if two threads were given
    // the same object, one of them is sure to find it set.
    if (m_handedOut.exchange(true)) ++g_doubleHandOut;
    return S_OK;
  }
  HRESULT OnRecycle() override {
    ++recycles;
    ++g_recycled;
    // Without this the next proper reuse would be counted as a double hand-out.
    m_handedOut = false;
    return S_OK;
  }
  HRESULT OnBroadcast(int32_t a, int32_t b) override {
    ++broadcasts;
    lastA = a;
    lastB = b;
    return S_OK;
  }
  std::atomic<int> broadcasts{0}, recycles{0};
  std::atomic<int32_t> lastA{0}, lastB{0};

 private:
  std::atomic<bool> m_handedOut{false};
};

using CProbeManager = CObjectManagerFor<CProbe, 8>;

CQKPtr<IManaged> Take(IManager* manager) {
  CQKPtr<IManaged> obj;
  EXPECT_EQ(manager->GetObject(IManaged::Iid(), obj.PutVoid()), S_OK);
  return obj;
}
// The cast is valid only for objects from a CProbeManager. The pointer is borrowed and holds no
// reference.
CProbe* Probe(const CQKPtr<IManaged>& p) { return static_cast<CProbe*>(p.Get()); }

TEST(ObjectManager, MakesABatchAndHandsOutWithTheClientsReference) {
  auto manager = CreatePooled<CProbeManager>();
  auto obj = Take(manager.Get());
  EXPECT_EQ(manager->GetRegisteredCount(), 8u);
  // One of the batch of 8 is out, which leaves 7.
  EXPECT_EQ(manager->GetFreeCount(), 7u);
  EXPECT_EQ(obj->GetRefCount(), 2);  // the manager's and the client's
  CQKPtr<IManager> link;
  obj->GetManager(link.Put());
  EXPECT_EQ(link.Get(), static_cast<IManager*>(manager.Get()));
  link = nullptr;
  manager->Clear();
}

TEST(ObjectManager, TheLastClientReleaseRecyclesAndTheSameObjectComesBack) {
  auto manager = CreatePooled<CProbeManager>();
  auto obj = Take(manager.Get());
  CProbe* raw = Probe(obj);
  // The count goes from 2 to 3 and the Release takes it back to 2. Recycling starts only when the
  // manager's reference alone is left.
  obj->AddRef();
  EXPECT_EQ(obj->Release(), 2u);  // still in use
  EXPECT_EQ(raw->recycles.load(), 0);
  // The raw pointer stays valid after this, because the manager's reference keeps the recycled
  // object alive.
  obj = nullptr;
  EXPECT_EQ(raw->recycles.load(), 1);
  EXPECT_EQ(raw->GetRefCount(), 1);
  EXPECT_EQ(manager->GetFreeCount(), 8u);
  auto again = Take(manager.Get());
  EXPECT_EQ(Probe(again), raw);  // last in, first out
  EXPECT_EQ(manager->Recycle(raw), S_OK);
  // The object is already free, so the second call is refused; two entries for it would let two
  // clients receive it.
  EXPECT_EQ(manager->Recycle(raw), E_UNEXPECTED);  // never on the stack twice
  again.Detach();  // its reference went with the direct Recycle above
  EXPECT_EQ(g_doubleHandOut.load(), 0);
  manager->Clear();
}

TEST(ObjectManager, BroadcastReachesOnlyObjectsInUse) {
  auto manager = CreatePooled<CProbeManager>();
  auto a = Take(manager.Get());
  auto b = Take(manager.Get());
  auto c = Take(manager.Get());
  // Borrowed before the release, so the idle object's counter can be read after the broadcast.
  CProbe* released = Probe(b);
  b = nullptr;
  ASSERT_EQ(manager->Broadcast(6, 6000), S_OK);
  EXPECT_EQ(Probe(a)->broadcasts.load(), 1);
  EXPECT_EQ(Probe(c)->broadcasts.load(), 1);
  EXPECT_EQ(Probe(c)->lastA.load(), 6);
  EXPECT_EQ(Probe(c)->lastB.load(), 6000);
  EXPECT_EQ(released->broadcasts.load(), 0);
  EXPECT_EQ(Probe(a)->GetRefCount(), 2);  // the broadcast's reference is gone again
  a = c = nullptr;
  manager->Clear();
}

TEST(ObjectManager, AfterClearNothingComesBackAndEverythingIsFreed) {
  g_destroyed = 0;
  auto manager = CreatePooled<CProbeManager>();
  auto inUse = Take(manager.Get());
  // Destroys the 7 idle probes at once. The eighth lives on through its client's reference, but
  // its link to the manager is cut.
  ASSERT_EQ(manager->Clear(), S_OK);
  EXPECT_EQ(g_destroyed.load(), 7);  // the idle ones
  EXPECT_EQ(manager->GetRegisteredCount(), 0u);
  CQKPtr<IManager> link;
  inUse->GetManager(link.Put());
  EXPECT_FALSE(link);
  CQKPtr<IManaged> none;
  EXPECT_EQ(manager->GetObject(IManaged::Iid(), none.PutVoid()), E_UNEXPECTED);
  g_recycled = 0;
  // With no manager to return to, the last release destroys the probe: 7 + 1 = 8, and OnRecycle is
  // not called.
  inUse = nullptr;
  EXPECT_EQ(g_recycled.load(), 0);  // nothing went back anywhere
  EXPECT_EQ(g_destroyed.load(), 8);
  EXPECT_EQ(manager->GetFreeCount(), 0u);
  EXPECT_EQ(manager->Clear(), S_FALSE);
}

TEST(ObjectManager, AnUnknownInterfaceLeavesTheObjectFree) {
  auto manager = CreatePooled<CProbeManager>();
  // The probe does not implement IMessage, so the query fails after the batch was made. The object
  // picked for it must be free again, hence 8 and not 7.
  CQKPtr<IMessage> wrong;
  EXPECT_EQ(manager->GetObject(IMessage::Iid(), wrong.PutVoid()), E_NOINTERFACE);
  EXPECT_EQ(manager->GetFreeCount(), 8u);
  manager->Clear();
}

// Clients take and drop objects while another thread broadcasts: every
// object must come back exactly once per use and never be handed to two
// clients at a time.
TEST(ObjectManager, ReleaseRacingBroadcastNeverHandsAnObjectOutTwice) {
  g_doubleHandOut = 0;
  auto manager = CreatePooled<CProbeManager>();
  std::atomic<bool> stop{false};
  std::atomic<int> uses{0};
  // A broadcast holds a passing reference to each object it reaches, so the release that ends a
  // use can happen on this thread instead of a client's.
  std::thread broadcaster([&] {
    while (!stop) manager->Broadcast(1, 2);
  });
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 4000; ++i) {
        CQKPtr<IManaged> obj;
        // A failed take is left out of uses, which keeps that number comparable with the recycles
        // summed at the end.
        if (manager->GetObject(IManaged::Iid(), obj.PutVoid()) != S_OK) continue;
        ++uses;
        if (i % 3 == 0) {
          // Dropping obj must not recycle the object while this reference exists; that happens
          // when second leaves its scope.
          CQKPtr<IManaged> second = obj;  // a second client reference
          obj = nullptr;
        }
      }
    });
  }
  for (auto& th : clients) th.join();
  // Set only after the clients have finished, so broadcasts can overlap their whole run.
  stop = true;
  broadcaster.join();
  EXPECT_EQ(g_doubleHandOut.load(), 0);
  EXPECT_EQ(manager->GetFreeCount(), manager->GetRegisteredCount());
  int recycled = 0;
  std::vector<CQKPtr<IManaged>> all;  // held, so each Take gives another one
  // All objects are free by now, so this many takes reach each one once and need no new batch. If
  // no take failed, the sum is 4 * 4000 = 16000.
  for (size_t i = 0; i < manager->GetRegisteredCount(); ++i) {
    all.push_back(Take(manager.Get()));
    recycled += Probe(all.back())->recycles.load();
  }
  EXPECT_EQ(recycled, uses.load());
  all.clear();
  manager->Clear();
}

TEST(MessageManager, HandsOutResetMessagesAndTakesBlocksBack) {
  CBufferAllocator alloc;
  auto manager = CreatePooled<CMessageManager>(alloc);
  EXPECT_EQ(alloc.GetClassCount(), CMessageManager::kClassCount);
  CQKPtr<IMessage> m;
  ASSERT_EQ(manager->GetObject(IMessage::Iid(), m.PutVoid()), S_OK);
  EXPECT_EQ(manager->GetRegisteredCount(), 100u);
  IMessage* raw = m.Get();
  CQKPtr<IBufferBuilder> body;
  m->GetBufferBuilder(body.Put());
  // 28 + 5000 bytes do not fit the message's own storage, so a block of the 10240 class is
  // attached and 9 of its 10 stay free.
  body->Append(nullptr, 5000);
  m->SetKind(2);
  m->SetReply(1);
  m->Finalize();
  // This interface pointer counts as a client reference too; while it is held, releasing m would
  // not recycle the message.
  body = nullptr;
  EXPECT_EQ(alloc.GetClass(10240)->GetFreeCount(), 9u);
  m = nullptr;  // back to the manager; its block back to its class
  EXPECT_EQ(alloc.GetClass(10240)->GetFreeCount(), 10u);

  ASSERT_EQ(manager->GetObject(IMessage::Iid(), m.PutVoid()), S_OK);
  EXPECT_EQ(m.Get(), raw);
  EXPECT_EQ(m->GetTotalLength(), 0u);
  EXPECT_FALSE(m->IsReply());
  int32_t kind = -1;
  m->GetKind(&kind);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(static_cast<CMessage*>(raw)->GetBodyCapacity(), 228u);
  EXPECT_FALSE(static_cast<CMessage*>(raw)->IsFinalized());
  m = nullptr;
  manager->Clear();
  manager = nullptr;  // destroying it drops the size classes
  EXPECT_EQ(alloc.GetClassCount(), 0u);
}

TEST(MessageManager, ANewManagerKeepsTheClassesWhenTheOldOneGoesLater) {
  CBufferAllocator alloc;
  auto old = CreatePooled<CMessageManager>(alloc);
  auto fresh = CreatePooled<CMessageManager>(alloc);
  old->Clear();
  old = nullptr;
  EXPECT_EQ(alloc.GetClassCount(), CMessageManager::kClassCount);
  CQKPtr<IMessage> m;
  ASSERT_EQ(fresh->GetObject(IMessage::Iid(), m.PutVoid()), S_OK);
  CQKPtr<IBufferBuilder> body;
  m->GetBufferBuilder(body.Put());
  // 20000 bytes are too many for the 10240 class, so this needs the large class to have survived
  // the end of the old manager.
  EXPECT_NE(body->Append(nullptr, 20000), nullptr);
  body = nullptr;
  m = nullptr;
  fresh->Clear();
  fresh = nullptr;
  EXPECT_EQ(alloc.GetClassCount(), 0u);
}

}  // namespace
