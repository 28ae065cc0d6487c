#pragma once
// The renderer with a second way to render a block: ProcessMultiThread runs
// one job per source group, then, per room, one job for its bus (cluster and
// reverberation) and one for its diffuse sum, and one for the pan bus, on a
// pool of worker threads plus the calling thread: one batch in two phases,
// each thread going on to its second job as soon as every group has run. Each group adds its
// sources into buses of its own, as Process does, and the later jobs add the
// groups' sums channel by channel in group order, so the output is the same
// as Process's whatever thread ran which job. Jobs are built once and
// reused: a parallel block allocates nothing.
// Since both blocks give the same output, ProcessMultiThread may render any
// block serially instead: a guard times the parallel blocks and backs off
// to serial blocks while parallel ones are slow too often (a loaded machine
// preempting workers in the middle of their jobs).

#include "libtarnothreads/ParallelGuard.h"
#include "libtarnothreads/RealtimeThreadPool.h"
#include "vorn/VornVornalizer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vorn {

class VornalizerThreaded;

// A job that times itself: the jobs' times add up to about what the block
// would cost serially. Read by the caller once the batch has run.
class TimedJob : public libtarnothreads::ThreadPoolJob {
public:
    bool RunJob() final;
    std::uint32_t GetElapsedNanoseconds() const { return elapsed; }

protected:
    virtual void run() = 0;

private:
    // Written by whichever thread runs the job: a line of its own.
    alignas(64) std::uint32_t elapsed = 0;
};

// Renders one source group of the block.
class SourceGroupJob : public TimedJob {
public:
    SourceGroupJob(VornalizerThreaded* owner, unsigned int group);

protected:
    void run() override;

private:
    VornalizerThreaded* owner;
    unsigned int group;
};

// Adds the source groups' sums into one room's bus, then runs its cluster
// and renders its reverberation if it is processed.
class RoomJob : public TimedJob {
public:
    RoomJob(VornalizerThreaded* owner, unsigned int room);
    void PrepareToRun() override;

protected:
    void run() override;

private:
    VornalizerThreaded* owner;
    unsigned int room;
};

// With room clusters: adds the groups' diffuse sums of one room, then runs
// its diffuse cluster.
class RoomDiffuseJob : public TimedJob {
public:
    RoomDiffuseJob(VornalizerThreaded* owner, unsigned int room);
    void PrepareToRun() override;

protected:
    void run() override;

private:
    VornalizerThreaded* owner;
    unsigned int room;
};

// Adds the source groups' sums into the pan and diffuse buses, then pans the
// shared diffuse bus.
class PanBusJob : public TimedJob {
public:
    explicit PanBusJob(VornalizerThreaded* owner);

protected:
    void run() override;

private:
    VornalizerThreaded* owner;
};

// Finds out, among the source groups, which rooms render and whether their
// reverberations are summed, for the jobs that follow.
class RoomSetupJob : public TimedJob {
public:
    explicit RoomSetupJob(VornalizerThreaded* owner);

protected:
    void run() override;

private:
    VornalizerThreaded* owner;
};

// Does nothing: pads a short batch so that the pool gives each real job a
// thread of its own instead of leaving them all to the calling thread.
class IdleJob : public libtarnothreads::ThreadPoolJob {
public:
    bool RunJob() override { return true; }
};

class VornalizerThreaded : public Vornalizer {
public:
    // numWorkers < 0: one fewer than the processors of the machine.
    VornalizerThreaded(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals,
                       unsigned int numReverbs, Pan::Type panType, unsigned int numPan, Decoder::Type decoderType,
                       unsigned int numCascades, VornSourceMode sourceMode, SourceVoice::SourceMode const* sourceModes,
                       int numWorkers = -1);
    ~VornalizerThreaded() override;

    // The serial block.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void ProcessMultiThread(float** outputs, float** inputs, unsigned long n, short const* activeInputs);
    void SetMaxBlockSize(unsigned int m) override;
    void changeBufferSize(unsigned int n, bool force) override;
    void Clear() override;
    void GetGeneralInfo(GeneralInfo& info) const override;

    libtarnothreads::RealtimeThreadPool& GetPool() { return *pool; }

    // How ProcessMultiThread renders its blocks: in parallel or serially as
    // the guard decides, or always one way. Set between blocks, on the
    // thread that renders them.
    enum class BlockMode { Adaptive, Parallel, Serial };
    void SetBlockMode(BlockMode m) { blockMode = m; }
    BlockMode GetBlockMode() const { return blockMode; }
    libtarnothreads::ParallelGuard const& GetGuard() const { return guard; }

private:
    friend class SourceGroupJob;
    friend class RoomJob;
    friend class RoomDiffuseJob;
    friend class PanBusJob;
    friend class RoomSetupJob;
    void sizeJobBuffers(unsigned int n);
    // With the sources ordered by room, each room's jobs wait only for the
    // groups that hold its sources (and the room setup): counts set here.
    void countRoomInputs(bool early);
    // Room r's jobs wait behind the pool's gate r; rooms beyond this many
    // wait for the whole first phase.
    static constexpr unsigned int MaxRoomsCounted = libtarnothreads::RealtimeThreadPool::NumGates;
    static constexpr unsigned int NoGate = libtarnothreads::RealtimeThreadPool::NoGate;
    // The gates room r's job and its diffuse job wait behind.
    unsigned int roomGate(unsigned int r) const;
    unsigned int diffuseGate(unsigned int r) const;
    void groupDone(unsigned int g);
    void roomsSetUp();
    // Which rooms render and add into the pan bus, and the counts and marks
    // of the jobs after the source groups.
    void prepareRooms();
    // The groups whose sums room r's jobs add.
    void roomGroups(unsigned int r, unsigned int& first, unsigned int& end) const;
    void renderRoom(unsigned int r);
    void renderRoomDiffuse(unsigned int r);
    void sumPanBus();
    // With room clusters the last of the pan-bus and room-diffuse jobs to
    // end pans the rooms' diffuse sum, in room order, into the pan bus.
    void diffusePartDone();
    // Contribution k to the pan bus is complete: 0 the groups' sums with the
    // shared diffuse sum, r + 1 room r's output. Adds whatever is ready into
    // the pan bus (or the rooms' reverberations into their sum), in that
    // order, while the rooms after it still render.
    void outputPartReady(unsigned int part);
    // Queues batchJobs[begin, end) as one phase of the batch, padded with
    // idle jobs up to a whole multiple of the thread count: the pool leaves
    // the caller the last jobs, which stay real ones, and gives the idle
    // ones to the workers it wakes last.
    void queuePhase(unsigned int begin, unsigned int end);
    void processParallel(float** outputs, float** inputs, unsigned long n, short const* activeInputs);

    std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> roomOutputs;
    std::vector<std::unique_ptr<SourceGroupJob>> groupJobs;
    std::vector<std::unique_ptr<RoomJob>> roomJobs;
    std::vector<std::unique_ptr<RoomDiffuseJob>> roomDiffuseJobs;
    // The batch being queued.
    std::vector<TimedJob*> batchJobs;
    // The pool's gate each of batchJobs waits behind (NoGate: none).
    std::vector<unsigned int> batchGates;
    // Counted down by the jobs of the second batch: on a line of its own,
    // away from what every job reads.
    alignas(64) std::atomic<unsigned int> diffusePartsLeft{0};
    // The parts added into the pan bus so far, the token of the thread that
    // adds them, and which are complete.
    std::atomic<unsigned int> outputsAdded{0};
    std::atomic<bool> addingOutputs{false};
    std::unique_ptr<std::atomic<unsigned char>[]> outputPartsReady;
    alignas(64) std::vector<std::unique_ptr<IdleJob>> idleJobs;
    std::unique_ptr<PanBusJob> panBusJob;
    std::unique_ptr<RoomSetupJob> roomSetupJob;
    // The block being rendered, for the jobs.
    unsigned long blockFrames = 0;
    float** blockInputs = nullptr;
    short const* blockActiveInputs = nullptr;
    std::vector<unsigned char> roomQueued;
    // Per group, the rooms [first, end) its sources belong to.
    std::vector<unsigned int> groupRoomsFirst, groupRoomsEnd;
    // Per room started early, the group whose job reads its reverberation
    // lines ahead, after its sources (NoGroup: the room setup does).
    static constexpr unsigned int NoGroup = ~0u;
    std::vector<unsigned int> roomPreparer;
    bool earlyRooms = false;
    // A parallel block left the groups' marks for their next jobs to clear.
    bool groupMarksStale = false;
    std::unique_ptr<libtarnothreads::RealtimeThreadPool> pool;
    bool matchPolicy = true;
    BlockMode blockMode = BlockMode::Adaptive;
    libtarnothreads::ParallelGuard guard;
    // In the block being rendered, in nanoseconds: the caller's time in the
    // batches, and the jobs' times added up.
    std::uint64_t batchesElapsed = 0;
    std::uint64_t jobsWork = 0;
};

} // namespace Vorn
