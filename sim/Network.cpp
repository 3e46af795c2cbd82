/*
 * Runs the simulated bus as a discrete-event loop under the one mutex m_, which guards all of a
 * network's state. Tests and the host put frames in queues and notify wake_. BusLoop, or Advance
 * in Manual mode, calls RunUntil, which wakes due node timers, starts the ready frame with the
 * lowest identifier and finishes it when its bit time is over. FinishFrame removes the frame from
 * its sender's queue, records it when capturing and dispatches it to the host queue and the nodes.
 * Deliver hands the host queue to the sink with the lock released, and delivering_ and delivered_
 * tell Advance when that is done. Each change of generation_ ends the running bus thread.
 */
#include "sim/Network.h"

#include <dlfcn.h>

#include <algorithm>
#include <utility>

#include "rtl/Thread.h"
#include "sim/NetworkFile.h"

namespace sim {
namespace {

// Bus time an unthrottled bus runs between two looks at its host.
constexpr Time kUnthrottledSlice = 100 * kMs;

// Guards sharedNetwork and descriptionPath, which every Network shares.
std::mutex sharedLock;
std::shared_ptr<Network> sharedNetwork;
std::string descriptionPath;  // "": the default

// Nodes switched on together do not all boot in the same instant.
Time BootStagger(uint8_t number) { return kMs + (number % 16) * 3 * kMs; }

}  // namespace

Network::Network() : realAnchor_(std::chrono::steady_clock::now()) {}

Network::~Network() { DetachHost(); }

// Nodes are added in file order, so a later entry with a number already used replaces the earlier
// one.
std::shared_ptr<Network> Network::Load(const std::string& path, std::string* error) {
    std::vector<NodeConfig> nodes;
    if (!ReadNetworkFile(path, &nodes, error)) return nullptr;
    auto network = std::make_shared<Network>();
    for (const NodeConfig& n : nodes) network->AddNode(n);
    return network;
}

std::string Network::DefaultDescriptionPath() {
    Dl_info info{};
    std::string dir;
    // dladdr on a function of this library gives the file it was loaded from, cut after its last
    // '/'. "/opt/a/libx.so" gives "/opt/a/sim/network.ini"; without a '/' or a file name the path
    // stays relative.
    if (dladdr(reinterpret_cast<void*>(&Network::DefaultDescriptionPath), &info) && info.dli_fname) {
        dir = info.dli_fname;
        dir.resize(dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/') + 1);
    }
    return dir + "sim/network.ini";
}

std::shared_ptr<Network> Network::Shared(std::string* error) {
    std::lock_guard lock(sharedLock);
    std::string why;
    // A failed load leaves sharedNetwork null, so the next call loads again; error is written only
    // on that failure.
    if (!sharedNetwork) {
        sharedNetwork = Load(descriptionPath.empty() ? DefaultDescriptionPath() : descriptionPath, &why);
        if (!sharedNetwork && error) *error = why;
    }
    return sharedNetwork;
}

void Network::SetDescriptionPath(std::string path) {
    std::lock_guard lock(sharedLock);
    descriptionPath = std::move(path);
}

void Network::Install(std::shared_ptr<Network> network) {
    std::lock_guard lock(sharedLock);
    sharedNetwork = std::move(network);
}

void Network::AddNode(const NodeConfig& config) {
    std::lock_guard lock(m_);
    auto node = std::make_unique<Node>(config);
    // Boot times count from the present bus time: node 21 gives 21 % 16 = 5, 1 + 5 * 3 = 16 ms
    // after now_.
    node->Boot(now_ + BootStagger(config.number));
    auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](auto& n) { return n->Number() == config.number; });
    // The replaced node's frame never finishes, so FinishFrame is not called for a sender that is
    // gone.
    if (busy_ && onWire_.sender == config.number) busy_ = false;  // the old node's frame is cut off
    if (it != nodes_.end())
        *it = std::move(node);
    else
        nodes_.push_back(std::move(node));
    wake_.notify_all();
}

Node* Network::FindNode(uint8_t number) const {
    for (auto& n : nodes_)
        if (n->Number() == number) return n.get();
    return nullptr;
}

// --- time

Time Network::RealNow() const {
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - realAnchor_);
    // Bus time follows the wall time passed since Anchor; a negative span counts as zero.
    return busAnchor_ + Time(std::max<int64_t>(elapsed.count(), 0));
}

void Network::Anchor() {
    realAnchor_ = std::chrono::steady_clock::now();
    busAnchor_ = now_;
}

void Network::SetBitRate(uint32_t bitsPerSecond) {
    std::lock_guard lock(m_);
    // A rate of zero is ignored, which keeps the divisor in StartFrame non-zero.
    if (bitsPerSecond) bitRate_ = bitsPerSecond;
}

uint32_t Network::BitRate() const {
    std::lock_guard lock(m_);
    return bitRate_;
}

void Network::SetTimeMode(TimeMode mode) {
    std::lock_guard lock(m_);
    // Anchoring only on entering real time lets bus time go on from now_ instead of jumping by the
    // wall time spent in another mode.
    if (mode == TimeMode::RealTime && mode_ != TimeMode::RealTime) Anchor();
    mode_ = mode;
    wake_.notify_all();
}

TimeMode Network::Mode() const {
    std::lock_guard lock(m_);
    return mode_;
}

Time Network::Now() const {
    std::lock_guard lock(m_);
    return now_;
}

bool Network::OnBusThread() const { return busThread_.get_id() == std::this_thread::get_id(); }

void Network::Advance(Time dt) {
    std::unique_lock lock(m_);
    const Time until = now_ + dt;
    for (;;) {
        // From the sink itself the frames can only be handed over after it returns.
        const bool wait = hostAttached_ && !OnBusThread();
        // From another thread with a host attached, the run stops when the host queue is full, so
        // nothing is dropped. The bus thread is then woken to deliver, and the wait also ends when
        // a detach changes the generation.
        const bool reached = RunUntil(until, wait ? kHostRxCapacity : SIZE_MAX);
        if (wait) {
            wake_.notify_all();
            const uint64_t generation = generation_;
            delivered_.wait(lock, [&] { return (hostRx_.empty() && delivering_ == 0) || generation != generation_; });
        }
        if (reached) return;
    }
}

// --- the event loop

Time Network::NextTimer() const {
    Time t = kNever;
    for (auto& n : nodes_) t = std::min(t, n->NextTimer());
    return t;
}

Time Network::EarliestReady() const {
    Time t = backgroundNext_;
    if (!hostTx_.empty()) t = std::min(t, hostTx_.front().ready);
    if (!injected_.empty()) t = std::min(t, injected_.front().ready);
    for (auto& n : nodes_) t = std::min(t, n->EarliestReady());
    return t;
}

Time Network::NextEvent() const {
    // A frame on the wire blocks every other start, so only a timer or that frame's end can come
    // next.
    return std::min(NextTimer(), busy_ ? onWire_.end : EarliestReady());
}

bool Network::RunUntil(Time until, size_t hostLimit) {
    for (;;) {
        if (hostRx_.size() >= hostLimit) return false;
        const Time timer = NextTimer();
        if (busy_) {
            const Time t = std::min(timer, onWire_.end);
            if (t > until) break;
            now_ = std::max(now_, t);
            // Timers due no later than the frame's end are served first, a tie included.
            if (timer <= onWire_.end) {
                for (auto& n : nodes_)
                    if (n->NextTimer() <= now_) n->Wake(now_);
            } else {
                FinishFrame();
            }
            continue;
        }
        const Time t = std::min(timer, EarliestReady());
        if (t > until) break;
        // now_ never goes back: a sender that was ready earlier starts at the present time.
        now_ = std::max(now_, t);
        if (timer <= now_) {
            for (auto& n : nodes_)
                if (n->NextTimer() <= now_) n->Wake(now_);
            continue;
        }
        StartFrame();
    }
    // A run that reaches its limit leaves bus time exactly there, even when nothing happened.
    now_ = std::max(now_, until);
    return true;
}

void Network::StartFrame() {
    const Frame* best = nullptr;
    int sender = 0;
    auto consider = [&](const Frame* f, int from) {
        // The comparison is strict, so on equal identifiers the sender considered first wins: the
        // host, then nodes in list order, then injected frames, then background traffic.
        if (f && (!best || f->id < best->id)) {
            best = f;
            sender = from;
        }
    };
    if (!hostTx_.empty() && hostTx_.front().ready <= now_) consider(&hostTx_.front().frame, kSenderHost);
    for (auto& n : nodes_) consider(n->Ready(now_), n->Number());
    if (!injected_.empty() && injected_.front().ready <= now_) consider(&injected_.front().frame, kSenderInjected);
    if (backgroundNext_ <= now_) consider(&backgroundFrame_, kSenderBackground);
    if (!best) return;
    // Time counts nanoseconds: 125000 bit/s gives 8000 per bit, so a 100-bit frame lasts 800000.
    const Time bitTime = 1'000'000'000ull / bitRate_;
    onWire_ = BusFrame{now_, now_ + FrameBits(*best) * bitTime, *best, sender};
    busy_ = true;
}

void Network::FinishFrame() {
    busy_ = false;
    const BusFrame& done = onWire_;
    switch (done.sender) {
    case kSenderHost:
        hostTx_.pop_front();
        break;
    case kSenderInjected:
        injected_.pop_front();
        break;
    case kSenderBackground: {
        const Time duration = done.end - done.start;
        // The idle gap keeps the share: a 1 ms frame at 25 % is followed by 1 * 75 / 25 = 3 ms, so
        // the bus is busy 1 ms in every 4.
        backgroundNext_ = backgroundPercent_ == 0 ? kNever
                                                  : done.end + duration * (100 - backgroundPercent_) / backgroundPercent_;
        break;
    }
    default:
        if (Node* n = FindNode(uint8_t(done.sender))) n->Transmitted(done.frame);
    }
    if (capture_) captured_.push_back(done);
    // Dispatch comes after the sender's queue was popped, so HostQueueLevel no longer counts the
    // finished frame.
    Dispatch(done.frame, done.sender);
}

void Network::Dispatch(const Frame& frame, int sender) {
    if (hostAttached_ && sender != kSenderHost) {
        // A full queue drops the frame, as a board's receive buffer does, and says so on the newest kept.
        if (hostRx_.size() < kHostRxCapacity)
            hostRx_.push_back({uint32_t(now_ / (100 * kUs)), frame});
        else
            hostRx_.back().lostAfter = true;
    }
    for (auto& n : nodes_)
        if (n->Number() != sender) n->Receive(frame, now_);

    // Command frames: to one device, to everyone (0x410), to the controller's group (0x37E), or to
    // the group of device h (0x300 + h): h and every device with the same master.
    const uint32_t id = frame.id;
    const uint8_t h = uint8_t(id & 0x7F);
    std::optional<uint8_t> groupMaster;
    bool everyone = false;
    // Identifiers 0x200 to 0x27F address the one device in their low seven bits, and only numbers
    // 21 to 125 count: 0x215 goes to node 21 alone.
    if ((id & 0x780) == 0x200 && h >= 21 && h <= 125) {
        if (Node* n = FindNode(h); n && n->Number() != sender) n->ApplyCommand(frame, now_);
        return;
    }
    if (id == 0x410) {
        everyone = true;
    } else if (id == 0x37E) {
        groupMaster = kController;
    } else if ((id & 0x780) == 0x300 && h >= 21 && h <= 125) {
        const Node* head = FindNode(h);
        // Without a node h, the group is the devices whose master is h.
        groupMaster = head ? head->Master() : h;
    } else {
        return;
    }
    for (auto& n : nodes_)
        if (n->Number() != sender && (everyone || n->Master() == groupMaster || n->Number() == h))
            n->ApplyCommand(frame, now_);
}

// --- the host port

bool Network::AttachHost(HostSink sink, size_t txEntries, size_t maxBatch) {
    std::lock_guard lock(m_);
    if (hostAttached_) return false;
    hostAttached_ = true;
    hostTxEntries_ = txEntries;
    // A maxBatch of 0 is taken as 1.
    maxBatch_ = std::max<size_t>(maxBatch, 1);
    hostTx_.clear();
    hostRx_.clear();
    Anchor();  // bus time stood still while no host was there
    // The thread gets a shared_ptr to this network so it outlives the loop; that pointer is null
    // when no shared_ptr owns the network. The incremented generation is the value the loop runs
    // with.
    busThread_ = std::thread(&Network::BusLoop, this, weak_from_this().lock(), std::move(sink), ++generation_);
    return true;
}

void Network::DetachHost() {
    std::unique_lock lock(m_);
    if (!hostAttached_) return;
    hostAttached_ = false;
    // The new generation ends the bus loop and any batch in Deliver, and releases waiters in
    // Advance.
    ++generation_;
    hostTx_.clear();
    hostRx_.clear();
    if (busy_ && onWire_.sender == kSenderHost) busy_ = false;  // the controller stops mid-frame
    wake_.notify_all();
    delivered_.notify_all();
    // The lock is released before joining, since BusLoop needs m_ to see the new generation.
    std::thread thread = std::move(busThread_);
    lock.unlock();
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();  // called from the sink: the loop ends when the sink returns
    else if (thread.joinable())
        thread.join();
}

bool Network::HostAttached() const {
    std::lock_guard lock(m_);
    return hostAttached_;
}

int Network::HostTransmit(const Frame& frame) {
    std::lock_guard lock(m_);
    if (!hostAttached_ || refuseTransmit_ || hostTx_.size() >= hostTxEntries_) return 0;
    // In real time a frame becomes ready at the wall clock's bus time, or at now_ when the bus is
    // ahead.
    hostTx_.push_back({mode_ == TimeMode::RealTime ? std::max(now_, RealNow()) : now_, frame});
    wake_.notify_all();
    return 1;
}

int Network::HostQueueLevel() const {
    std::lock_guard lock(m_);
    return int(hostTx_.size());
}

void Network::BusLoop(std::shared_ptr<Network> self, HostSink sink, uint64_t generation) {
    rtl::SetThreadName("sim bus");
    std::vector<Delivered> batch;
    std::unique_lock lock(m_);
    while (generation_ == generation) {
        // Received frames are handed over before the bus runs on.
        if (!hostRx_.empty()) {
            Deliver(lock, sink, generation, batch);
            continue;
        }
        const TimeMode mode = mode_;
        if (mode == TimeMode::Manual) {
            // In Manual mode the bus thread only delivers; Advance runs the bus.
            wake_.wait(lock);
            continue;
        }
        // In real time the bus has run on while the host was busy: it catches up at once, and the
        // port's queue keeps what it can, as a board's buffer does. An unthrottled bus waits for
        // its host instead.
        const bool caughtUp = mode == TimeMode::RealTime ? RunUntil(RealNow(), SIZE_MAX)
                                                         : RunUntil(now_ + kUnthrottledSlice, maxBatch_);
        if (!caughtUp || !hostRx_.empty()) continue;
        const Time next = NextEvent();
        // An unthrottled bus with more to do runs its next slice at once.
        if (next != kNever && mode == TimeMode::Unthrottled) continue;
        if (next == kNever)
            wake_.wait(lock);
        else
            wake_.wait_until(lock, realAnchor_ + std::chrono::nanoseconds(next > busAnchor_ ? next - busAnchor_ : 0));
    }
    lock.unlock();
    self.reset();  // may be the last owner
}

void Network::Deliver(std::unique_lock<std::mutex>& lock, const HostSink& sink, uint64_t generation,
                      std::vector<Delivered>& batch) {
    // The queue is emptied under the lock, so the bus can fill it again while the sink runs
    // unlocked.
    batch.assign(hostRx_.begin(), hostRx_.end());
    hostRx_.clear();
    const size_t maxBatch = maxBatch_;
    ++delivering_;
    lock.unlock();
    // 25 frames with maxBatch 10 go out as 10, 10 and 5; a detach stops it between batches.
    for (size_t at = 0; at < batch.size() && generation_ == generation; at += maxBatch)
        sink(batch.data() + at, std::min(maxBatch, batch.size() - at));
    lock.lock();
    batch.clear();
    --delivering_;
    delivered_.notify_all();
}

// --- faults and observation

void Network::SetRefuseTransmit(bool refuse) {
    std::lock_guard lock(m_);
    refuseTransmit_ = refuse;
}

void Network::Inject(const Frame& frame, unsigned count) {
    std::lock_guard lock(m_);
    // Without a host, bus time is not tied to the wall clock, so frames are ready at now_.
    const Time ready = mode_ == TimeMode::RealTime && hostAttached_ ? std::max(now_, RealNow()) : now_;
    for (unsigned i = 0; i < count; ++i) injected_.push_back({ready, frame});
    wake_.notify_all();
}

void Network::SetBackgroundLoad(unsigned percent, const Frame& pattern) {
    std::lock_guard lock(m_);
    // At 100 % the idle gap is zero and the background frames follow each other without a pause.
    backgroundPercent_ = std::min(percent, 100u);
    backgroundFrame_ = pattern;
    if (backgroundPercent_ == 0)
        backgroundNext_ = kNever;
    else if (backgroundNext_ == kNever)
        backgroundNext_ = mode_ == TimeMode::RealTime && hostAttached_ ? std::max(now_, RealNow()) : now_;
    wake_.notify_all();
}

std::vector<uint8_t> Network::NodeNumbers() const {
    std::lock_guard lock(m_);
    std::vector<uint8_t> numbers;
    for (auto& n : nodes_) numbers.push_back(n->Number());
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::optional<NodeInfo> Network::NodeState(uint8_t number) const {
    std::lock_guard lock(m_);
    if (const Node* n = FindNode(number)) return n->Info();
    return std::nullopt;
}

void Network::SetFaults(uint8_t number, const NodeFaults& faults) {
    std::lock_guard lock(m_);
    if (Node* n = FindNode(number)) n->SetFaults(faults);
    wake_.notify_all();
}

void Network::ChangeValues(uint8_t number, const std::function<void(NodeValues&)>& change) {
    std::lock_guard lock(m_);
    // change runs with m_ held, so it must not call back into this Network.
    if (Node* n = FindNode(number)) change(n->Values());
}

void Network::SetCapture(bool on) {
    std::lock_guard lock(m_);
    capture_ = on;
}

std::vector<BusFrame> Network::TakeCapture() {
    std::lock_guard lock(m_);
    // Returns the frames captured so far and leaves the capture empty.
    return std::exchange(captured_, {});
}

}  // namespace sim
