#include "vorn/VornVornalizerThreaded.h"

#include "accelerate/FloatingPointMode.h"
#include "accelerate/VectorOps.h"
#include "room/VornCluster.h"

#include <algorithm>
#include <chrono>

namespace Vorn {

namespace {
void addInto(tarnodsp::AudioBuffer& dst, tarnodsp::AudioBuffer const& src, unsigned long n)
{
    for (unsigned int c = 0; c < src.GetNumChannels(); ++c)
        vDSP_vadd(dst.GetChannel(c), 1, src.GetChannel(c), 1, dst.GetChannel(c), 1, n);
}

// The monotonic clock, read without a system call.
std::uint64_t nowNanoseconds()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::uint32_t clampNanoseconds(std::uint64_t ns)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ns, 0xffffffffu));
}
} // namespace

bool TimedJob::RunJob()
{
    // A worker's job holds the mode as the serial block does.
    accelerate::FlushToZeroScope const flushToZero;
    std::uint64_t const t0 = nowNanoseconds();
    run();
    elapsed = clampNanoseconds(nowNanoseconds() - t0);
    return true;
}

SourceGroupJob::SourceGroupJob(VornalizerThreaded* o, unsigned int g) : owner(o), group(g) {}

void SourceGroupJob::run()
{
    // With several groups the first adds into buses of its own, as the
    // others do: the jobs that add the groups' sums zero the block's buses
    // where they last wrote them, instead of this job taking their lines
    // from those processors. A lone group adds into the block's buses.
    bool const alone = owner->GetNumSourceGroups() == 1;
    if (alone)
        owner->clearBuses();
    float** const inputs =
        owner->finiteGroupInputs(group, owner->blockInputs, owner->blockFrames, owner->blockActiveInputs);
    VornalizerThreaded::SourceGroup& own = *owner->sourceGroups[group];
    // The marks the last parallel block left (its sums were added and
    // cleared) are replaced by this block's, made aside first.
    if (own.panUsed.size() <= VornalizerThreaded::MaxMarked && own.roomUsed.size() <= VornalizerThreaded::MaxMarked) {
        VornalizerThreaded::GroupMarks marks;
        owner->renderSourceGroup(group, own, inputs, owner->blockFrames, owner->blockActiveInputs, alone, &marks);
        owner->storeGroupMarks(own, marks);
    } else {
        owner->clearGroupMarks(own);
        owner->renderSourceGroup(group, own, inputs, owner->blockFrames, owner->blockActiveInputs, alone);
    }
    owner->groupDone(group);
}

RoomJob::RoomJob(VornalizerThreaded* o, unsigned int r) : owner(o), room(r) {}

void RoomJob::run()
{
    owner->renderRoom(room);
}

void RoomJob::PrepareToRun()
{
    // The cluster's lines, while the source groups still render: the room's
    // state left this processor's cache for its group's.
    if (owner->roomClusters)
        owner->roomSendClusters[room]->Prefetch(static_cast<unsigned int>(owner->blockFrames));
}

RoomDiffuseJob::RoomDiffuseJob(VornalizerThreaded* o, unsigned int r) : owner(o), room(r) {}

void RoomDiffuseJob::run()
{
    owner->renderRoomDiffuse(room);
}

void RoomDiffuseJob::PrepareToRun()
{
    owner->roomDiffuseClusters[room]->Prefetch(static_cast<unsigned int>(owner->blockFrames));
}

PanBusJob::PanBusJob(VornalizerThreaded* o) : owner(o) {}

void PanBusJob::run()
{
    owner->sumPanBus();
}

RoomSetupJob::RoomSetupJob(VornalizerThreaded* o) : owner(o) {}

void RoomSetupJob::run()
{
    owner->prepareRooms();
    owner->roomsSetUp();
}

VornalizerThreaded::VornalizerThreaded(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals_,
                                       unsigned int numReverbs_, Pan::Type panType_, unsigned int numPan_,
                                       Decoder::Type decoderType_, unsigned int numCascades_,
                                       VornSourceMode sourceMode_, SourceVoice::SourceMode const* modes,
                                       int numWorkers)
    : Vornalizer(numSources, numSpeakers, numInternals_, numReverbs_, panType_, numPan_, decoderType_, numCascades_,
                 sourceMode_, modes)
{
    for (unsigned int g = 0; g < GetNumSourceGroups(); ++g)
        groupJobs.emplace_back(new SourceGroupJob(this, g));
    for (unsigned int r = 0; r < numReverbs; ++r) {
        roomOutputs.emplace_back(new tarnodsp::AudioBuffer(numPan, buffersize));
        roomJobs.emplace_back(new RoomJob(this, r));
        roomDiffuseJobs.emplace_back(new RoomDiffuseJob(this, r));
    }
    roomQueued.assign(numReverbs, 0);
    roomPreparer.assign(numReverbs, NoGroup);
    groupRoomsFirst.assign(GetNumSourceGroups(), 0);
    groupRoomsEnd.assign(GetNumSourceGroups(), 0);
    outputPartsReady.reset(new std::atomic<unsigned char>[numReverbs + 1]);
    for (unsigned int k = 0; k <= numReverbs; ++k)
        outputPartsReady[k].store(0, std::memory_order_relaxed);
    unsigned int const workers =
        numWorkers >= 0 ? static_cast<unsigned int>(numWorkers) : libtarnothreads::GetNumberOfCPU() - 1;
    libtarnothreads::RealtimeThreadPool::Options options;
    // Both phases, each padded with up to one idle job per worker.
    options.reservedJobs = MaxSourceGroups + 2 * numReverbs + 2 + 2 * workers;
    pool.reset(new libtarnothreads::RealtimeThreadPool(workers, options));
    for (unsigned int k = 0; k < pool->GetNumWorkers(); ++k)
        idleJobs.emplace_back(new IdleJob);
    batchJobs.reserve(options.reservedJobs);
    batchGates.reserve(options.reservedJobs);
    panBusJob.reset(new PanBusJob(this));
    roomSetupJob.reset(new RoomSetupJob(this));
}

VornalizerThreaded::~VornalizerThreaded()
{
    // Workers stop before anything a job could touch goes away.
    pool.reset();
}

void VornalizerThreaded::sizeJobBuffers(unsigned int n)
{
    for (auto& b : roomOutputs)
        b->Resize(numPan, n);
}

void VornalizerThreaded::SetMaxBlockSize(unsigned int m)
{
    Vornalizer::SetMaxBlockSize(m);
    sizeJobBuffers(m);
}

void VornalizerThreaded::changeBufferSize(unsigned int n, bool force)
{
    bool const changed = force || n != buffersize;
    Vornalizer::changeBufferSize(n, force);
    if (changed) {
        sizeJobBuffers(n);
        // Blocks of another size cost another time.
        guard.Reset();
    }
}

void VornalizerThreaded::Clear()
{
    Vornalizer::Clear();
    for (auto& b : roomOutputs)
        b->Clear();
    matchPolicy = true;
}

void VornalizerThreaded::GetGeneralInfo(GeneralInfo& info) const
{
    Vornalizer::GetGeneralInfo(info);
    info.numThreads = pool->GetNumWorkers();
}

void VornalizerThreaded::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    // The serial block adds a group's sums by its marks: those a parallel
    // block left would add zeros (and turn a -0 sum into +0).
    if (groupMarksStale) {
        for (auto& group : sourceGroups)
            clearGroupMarks(*group);
        groupMarksStale = false;
    }
    Vornalizer::Process(outputs, inputs, n, activeInputs);
}

void VornalizerThreaded::ProcessMultiThread(float** outputs, float** inputs, unsigned long n,
                                            short const* activeInputs)
{
    // Without workers the jobs' own buffers and sums only cost: the serial
    // block gives the same output.
    if (pool->GetNumWorkers() == 0) {
        Process(outputs, inputs, n, activeInputs);
        return;
    }
    bool const parallel = blockMode == BlockMode::Adaptive ? guard.Parallel() : blockMode == BlockMode::Parallel;
    std::uint64_t const t0 = nowNanoseconds();
    if (!parallel) {
        // The same output as a parallel block. The workers sleep meanwhile:
        // they get no batch.
        Process(outputs, inputs, n, activeInputs);
        guard.SerialBlock(clampNanoseconds(nowNanoseconds() - t0));
        return;
    }
    processParallel(outputs, inputs, n, activeInputs);
    std::uint64_t const elapsed = nowNanoseconds() - t0;
    // What the block cost serially: its jobs, and what the caller did
    // outside the batches (preparing the block, adding the outputs).
    std::uint64_t const work = jobsWork + (elapsed > batchesElapsed ? elapsed - batchesElapsed : 0);
    guard.ParallelBlock(clampNanoseconds(elapsed), clampNanoseconds(work));
}

void VornalizerThreaded::processParallel(float** outputs, float** inputs, unsigned long n,
                                         short const* activeInputs)
{
    accelerate::FlushToZeroScope const flushToZero;
    using After = libtarnothreads::RealtimeThreadPool::After;
    batchesElapsed = 0;
    jobsWork = 0;
    // Sleeping workers take long to wake: start them now, while this thread
    // prepares the block.
    pool->Wake();
    if (matchPolicy) {
        pool->MatchPolicyForAllThreads();
        matchPolicy = false;
    }
    unsigned int const frames = static_cast<unsigned int>(n);
    changeBufferSize(frames, false);

    // Every source mode renders by groups; the jobs read the block from here
    // (each group's job makes its sources' inputs finite first, off the
    // block's serial start).
    blockFrames = n;
    blockInputs = inputs;
    blockActiveInputs = activeInputs;
    orderSources();
    batchJobs.clear();
    for (auto& job : groupJobs)
        batchJobs.push_back(job.get());
    // Then, once every group has run, what follows from the groups' sums,
    // in group order: a job for the pan bus (loudspeaker and diffuse
    // channels, then the shared diffuse panner), one per room (its
    // channels, its cluster, its reverberation) and, with room clusters,
    // one per room's diffuse sum. The sums sit in the caches of the threads
    // that made them: read from one thread they would be waited for line by
    // line. One batch of two phases: each thread goes on to its second job
    // as soon as the last group ends, without a hand-over through here.
    // Which rooms render, and whether their reverberations are summed:
    // with a job for every room, one more job of the first phase finds out
    // (on this thread, the batch's last), off the block's serial start.
    bool const everyRoom = GetNumSourceGroups() > 1 || roomClusters;
    if (everyRoom)
        batchJobs.push_back(roomSetupJob.get());
    else
        prepareRooms();
    // With the sources in room order a room's jobs start as soon as the
    // groups that hold its sources have run, each pair on the threads that
    // rendered those groups (group g on worker g, in the usual layout).
    countRoomInputs(everyRoom && orderedByRoom && GetNumSourceGroups() > 1);
    unsigned int const firstPhase = static_cast<unsigned int>(batchJobs.size());
    batchGates.assign(firstPhase, NoGate);
    for (unsigned int r = 0; r < numReverbs; ++r) {
        if (everyRoom || roomQueued[r]) {
            batchJobs.push_back(roomJobs[r].get());
            batchGates.push_back(roomGate(r));
        }
        if (roomClusters) {
            batchJobs.push_back(roomDiffuseJobs[r].get());
            batchGates.push_back(diffuseGate(r));
        }
    }
    batchJobs.push_back(panBusJob.get());
    batchGates.push_back(NoGate);
    queuePhase(0, firstPhase);
    pool->StartSecondPhase();
    queuePhase(firstPhase, static_cast<unsigned int>(batchJobs.size()));
    std::uint64_t const t0 = nowNanoseconds();
    pool->RunJobs(After::Sleep);
    batchesElapsed += nowNanoseconds() - t0;
    // The groups' marks stay: each group's job clears its own in the next
    // parallel block, where they are in its cache (here each would be a
    // line to fetch while the outputs wait).
    groupMarksStale = true;
    std::fill(roomQueued.begin(), roomQueued.end(), static_cast<unsigned char>(0));
    // The rooms' sum is panned here, where the pan bus and the outputs are
    // in the cache.
    if (summedLead < numReverbs)
        reverbVoices[summedLead]->PanAdding(panBus, reverbSum.channels, blockFrames);
    tarnodsp::AudioBuffer out(outputs, numOutputs, frames);
    renderOutputs(out, n);
    // The jobs' times, each on the line of the thread that ran it, once the
    // outputs are written.
    for (TimedJob const* job : batchJobs)
        jobsWork += job->GetElapsedNanoseconds();
}

void VornalizerThreaded::countRoomInputs(bool early)
{
    // Without early starts the room jobs have no gate: they wait for the
    // whole first phase.
    earlyRooms = early;
    if (!early) {
        std::fill(roomPreparer.begin(), roomPreparer.end(), NoGroup);
        return;
    }
    // In room order: a group's rooms are those of its first and last
    // places. Counted here, each count then stored once: a read-modify-write
    // per group would wait for each line in turn, last held by the threads
    // that waited on it.
    unsigned int counts[MaxRoomsCounted];
    unsigned int const rooms = std::min(numReverbs, MaxRoomsCounted);
    std::fill_n(counts, rooms, 1u);
    for (unsigned int g = 0; g < GetNumSourceGroups(); ++g) {
        SourceGroup const& group = *sourceGroups[g];
        unsigned int first = 0, end = 0;
        if (group.first < group.end) {
            first = orderedRooms[sourceOrder[group.first]];
            end = orderedRooms[sourceOrder[group.end - 1]] + 1;
        }
        // Written only when they change: the room jobs read them.
        if (groupRoomsFirst[g] != first)
            groupRoomsFirst[g] = first;
        if (groupRoomsEnd[g] != end)
            groupRoomsEnd[g] = end;
        for (unsigned int r = first; r < end && r < rooms; ++r)
            ++counts[r];
    }
    // A room's lines are read ahead by the first group that holds its
    // sources: in the usual layout its job runs on the thread that renders
    // the room next, so the reverberation's state stays in one cache, and
    // those reads overlap the other groups instead of queueing on one thread.
    for (unsigned int r = 0; r < numReverbs; ++r) {
        unsigned int preparer = NoGroup;
        for (unsigned int g = 0; g < GetNumSourceGroups() && preparer == NoGroup && r < rooms; ++g)
            if (groupRoomsFirst[g] <= r && r < groupRoomsEnd[g])
                preparer = g;
        if (roomPreparer[r] != preparer)
            roomPreparer[r] = preparer;
    }
    for (unsigned int r = 0; r < rooms; ++r) {
        pool->SetGate(r, counts[r]);
        if (diffuseGate(r) != r)
            pool->SetGate(diffuseGate(r), counts[r]);
    }
}

void VornalizerThreaded::groupDone(unsigned int g)
{
    // Release: the room's jobs see this group's sums and marks.
    if (!earlyRooms)
        return;
    unsigned int const first = groupRoomsFirst[g], end = groupRoomsEnd[g];
    for (unsigned int r = first; r < end; ++r) {
        if (diffuseGate(r) != r)
            pool->PassGate(diffuseGate(r));
        if (roomPreparer[r] != g)
            pool->PassGate(roomGate(r));
    }
    // Then the rooms whose lines this job reads ahead: their jobs need
    // those reads too. Whether a room renders depends on nothing the block
    // changes: the room setup finds the same.
    for (unsigned int r = first; r < end; ++r)
        if (roomPreparer[r] == g) {
            if (IsReverbProcessed(r))
                reverbVoices[r]->PrepareBlock(blockFrames);
            pool->PassGate(roomGate(r));
        }
}

unsigned int VornalizerThreaded::roomGate(unsigned int r) const
{
    return earlyRooms && r < MaxRoomsCounted ? r : NoGate;
}

unsigned int VornalizerThreaded::diffuseGate(unsigned int r) const
{
    // A gate of its own where there are enough: it need not wait for the
    // room's reverberation lines.
    if (!earlyRooms || r >= MaxRoomsCounted)
        return NoGate;
    return 2 * numReverbs <= MaxRoomsCounted ? numReverbs + r : r;
}

void VornalizerThreaded::roomsSetUp()
{
    if (earlyRooms)
        for (unsigned int r = 0; r < numReverbs; ++r)
            if (diffuseGate(r) != r)
                pool->PassGate(diffuseGate(r));
    // This thread is otherwise idle while the groups render: it reads the
    // reverberation lines ahead (they need no input yet) of each room no
    // group reads, then lets the room's job go.
    for (unsigned int r = 0; r < numReverbs; ++r) {
        if (roomQueued[r] && roomPreparer[r] == NoGroup)
            reverbVoices[r]->PrepareBlock(blockFrames);
        if (earlyRooms)
            pool->PassGate(roomGate(r));
    }
}

void VornalizerThreaded::prepareRooms()
{
    outputsAdded.store(0, std::memory_order_relaxed);
    outputPartsReady[0].store(0, std::memory_order_relaxed);
    for (unsigned int r = 0; r < numReverbs; ++r) {
        roomQueued[r] = IsReverbProcessed(r) ? 1 : 0;
        bool const job = roomQueued[r] || GetNumSourceGroups() > 1 || roomClusters;
        // A room without a job adds nothing to the pan bus.
        outputPartsReady[r + 1].store(job ? 0 : 1, std::memory_order_relaxed);
    }
    summedLead = findSummedReverbs();
    diffusePartsLeft.store(roomClusters ? numReverbs + 1 : 0, std::memory_order_relaxed);
}

void VornalizerThreaded::roomGroups(unsigned int r, unsigned int& first, unsigned int& end) const
{
    // Started early, a room reads only the groups that hold its sources:
    // the others add nothing to it and may still render.
    first = 0;
    end = GetNumSourceGroups();
    if (!earlyRooms)
        return;
    unsigned int const groups = end;
    first = end = 0;
    for (unsigned int g = 0; g < groups; ++g)
        if (groupRoomsFirst[g] <= r && r < groupRoomsEnd[g]) {
            if (first == end)
                first = g;
            end = g + 1;
        }
}

void VornalizerThreaded::renderRoom(unsigned int r)
{
    unsigned int const first = numPan + diffuseBus.GetNumChannels() + r * numInternals;
    unsigned int g0 = 0, g1 = 0;
    roomGroups(r, g0, g1);
    addGroupsIntoBusChannels(first, first + numInternals, g0, g1, blockFrames, GetNumSourceGroups() > 1);
    if (roomClusters) {
        tarnodsp::AudioBuffer& room = *roomBuses[r];
        roomSendClusters[r]->Process(room.channels, room.channels, blockFrames);
    }
    // Into a buffer of its own, added into the pan bus after the rooms
    // before it.
    if (roomQueued[r]) {
        if (summedLead < numReverbs)
            reverbVoices[r]->RenderReverberation(*roomBuses[r]);
        else
            reverbVoices[r]->Process(*roomOutputs[r], *roomBuses[r]);
    }
    outputPartReady(r + 1);
}

void VornalizerThreaded::renderRoomDiffuse(unsigned int r)
{
    unsigned int const first = numPan + diffuseBus.GetNumChannels() + (numReverbs + r) * numInternals;
    unsigned int g0 = 0, g1 = 0;
    roomGroups(r, g0, g1);
    addGroupsIntoBusChannels(first, first + numInternals, g0, g1, blockFrames, GetNumSourceGroups() > 1);
    roomDiffuseClusters[r]->Process(roomDiffuseOuts[r]->channels, roomDiffuseBuses[r]->channels, blockFrames);
    diffusePartDone();
}

void VornalizerThreaded::sumPanBus()
{
    addGroupsIntoBusChannels(0, numPan + diffuseBus.GetNumChannels(), 0, GetNumSourceGroups(), blockFrames,
                             GetNumSourceGroups() > 1);
    if (roomClusters) {
        diffusePartDone();
    } else {
        panSharedDiffuse(blockFrames);
        outputPartReady(0);
    }
}

void VornalizerThreaded::diffusePartDone()
{
    // The last one sees every other's writes (acquire-release on the count).
    if (diffusePartsLeft.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    addRoomDiffuse(blockFrames);
    panSharedDiffuse(blockFrames);
    outputPartReady(0);
}

void VornalizerThreaded::outputPartReady(unsigned int part)
{
    // Whoever holds the token adds the ready parts in order. Sequentially
    // consistent: a part that becomes ready while another thread holds the
    // token is either added by it or seen by its check after it lets go.
    // With the rooms' reverberations summed, the rooms add into the sum,
    // not into the pan bus: they need not wait for part 0. The caller pans
    // the sum after the batch.
    outputPartsReady[part].store(1, std::memory_order_seq_cst);
    unsigned int const end = numReverbs + 1;
    bool const summed = summedLead < numReverbs;
    auto const partAt = [&](unsigned int k) { return summed ? (k < numReverbs ? k + 1 : 0) : k; };
    for (;;) {
        if (addingOutputs.exchange(true, std::memory_order_seq_cst))
            return;
        unsigned int const start = outputsAdded.load(std::memory_order_relaxed);
        unsigned int next = start;
        for (; next < end && outputPartsReady[partAt(next)].load(std::memory_order_seq_cst); ++next) {
            unsigned int const p = partAt(next);
            if (p == 0 || !roomQueued[p - 1])
                continue;
            if (summed)
                addReverberation(p - 1, blockFrames);
            else
                addInto(panBus, *roomOutputs[p - 1], blockFrames);
        }
        outputsAdded.store(next, std::memory_order_relaxed);
        addingOutputs.store(false, std::memory_order_seq_cst);
        if (next == end || !outputPartsReady[partAt(next)].load(std::memory_order_seq_cst))
            return;
    }
}

void VornalizerThreaded::queuePhase(unsigned int begin, unsigned int end)
{
    // The pool shares whole multiples of its thread count and leaves the rest
    // to this thread: fewer jobs than threads would all run here, one after
    // the other. Idle jobs spread the real ones over the threads.
    using Ownership = libtarnothreads::RealtimeThreadPool::Ownership;
    unsigned int const threads = pool->GetNumWorkers() + 1;
    unsigned int const numJobs = end - begin;
    unsigned int const spare = std::min<unsigned int>((threads - numJobs % threads) % threads,
                                                      static_cast<unsigned int>(idleJobs.size()));
    unsigned int const mine = (numJobs + spare) / threads;
    unsigned int const shared = begin + numJobs - std::min(numJobs, mine);
    for (unsigned int k = begin; k < shared; ++k)
        pool->AddJob(batchJobs[k], Ownership::Borrowed, batchGates[k]);
    for (unsigned int k = 0; k < spare; ++k)
        pool->AddJob(idleJobs[k].get(), Ownership::Borrowed);
    for (unsigned int k = shared; k < end; ++k)
        pool->AddJob(batchJobs[k], Ownership::Borrowed, batchGates[k]);
}

} // namespace Vorn
