// The worker-thread handshake of CAMThread: each command blocks its sender until the
// worker replies, a pending command can be seen without being taken, and commands
// from several threads are answered one at a time.
#include "base_support.h"

namespace {

enum : DWORD {
    kCheckWhilePending = 5,  // reply whether CheckRequest sees this very command
    kCheckAfterReply = 6,    // reply whether CheckRequest saw one after the last reply
    kApartment = 7,          // reply CoInitializeEx's answer on the worker
    kVanish = 98,            // end the thread without a reply
    kQuit = 99,              // reply, then end the thread
};

class CEchoThread : public CAMThread {
public:
    DWORD ThreadProc() override {
        for (;;) {
            DWORD cmd = GetRequest();
            switch (cmd) {
            case kCheckWhilePending: {
                DWORD seen = 0;
                BOOL pending = CheckRequest(&seen);
                Reply(pending && seen == kCheckWhilePending ? 1 : 0);
                m_pendingAfterReply = CheckRequest(NULL);
                m_checked.Set();
                break;
            }
            case kCheckAfterReply:
                Reply(m_pendingAfterReply ? 1 : 0);
                break;
            case kApartment: {
                HRESULT hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
                if (SUCCEEDED(hr)) CoUninitialize();
                Reply(DWORD(hr));
                break;
            }
            case kVanish:
                return 2;
            case kQuit:
                Reply(0);
                return 1;
            default:
                Reply(cmd * 10);
            }
        }
    }
    BOOL m_pendingAfterReply = TRUE;
    CAMEvent m_checked;  // the look after the reply has been taken
};

TEST(AMThread, NoWorkerNoHandshake) {
    CEchoThread t;
    EXPECT_FALSE(t.ThreadExists());
    EXPECT_EQ(DWORD(E_FAIL), t.CallWorker(3));
    t.Close();  // nothing to wait for
}

TEST(AMThread, CommandsAreAnsweredInTurn) {
    CEchoThread t;
    ASSERT_TRUE(t.Create());
    EXPECT_TRUE(t.ThreadExists());
    EXPECT_FALSE(t.Create());  // one worker at a time
    for (DWORD i = 100; i < 120; i++) EXPECT_EQ(i * 10, t.CallWorker(i));
    // Pending until the reply, withdrawn by it: the worker looks again after its
    // reply, before the next command is sent.
    EXPECT_EQ(1u, t.CallWorker(kCheckWhilePending));
    ASSERT_TRUE(t.m_checked.Wait(INFINITE));
    EXPECT_EQ(0u, t.CallWorker(kCheckAfterReply));
    EXPECT_EQ(0u, t.CallWorker(kQuit));
    t.Close();
    EXPECT_FALSE(t.ThreadExists());
    // A new worker after the old one has gone.
    ASSERT_TRUE(t.Create());
    EXPECT_EQ(40u, t.CallWorker(4));
    EXPECT_EQ(0u, t.CallWorker(kQuit));
    t.Close();
}

TEST(AMThread, WorkerRunsInTheMultithreadedApartment) {
    CEchoThread t;
    ASSERT_TRUE(t.Create());
    // S_FALSE: COM was already initialised on the worker, in the same apartment model.
    EXPECT_EQ(DWORD(S_FALSE), t.CallWorker(kApartment));
    t.CallWorker(kQuit);
    t.Close();
}

TEST(AMThread, SendersOnSeveralThreadsGetTheirOwnAnswers) {
    CEchoThread t;
    ASSERT_TRUE(t.Create());
    struct Sender {
        CEchoThread *thread;
        DWORD base;
        LONG wrong;
        static DWORD WINAPI Run(LPVOID pv) {
            Sender *s = static_cast<Sender *>(pv);
            for (DWORD i = 0; i < 200; i++) {
                DWORD cmd = s->base + i;
                if (s->thread->CallWorker(cmd) != cmd * 10) s->wrong++;
            }
            return 0;
        }
    } senders[3] = {{&t, 1000, 0}, {&t, 2000, 0}, {&t, 3000, 0}};
    HANDLE threads[3];
    for (int i = 0; i < 3; i++) threads[i] = CreateThread(NULL, 0, Sender::Run, &senders[i], 0, NULL);
    WaitForMultipleObjects(3, threads, TRUE, INFINITE);
    for (int i = 0; i < 3; i++) {
        CloseHandle(threads[i]);
        EXPECT_EQ(0, senders[i].wrong);
    }
    t.CallWorker(kQuit);
    t.Close();
}

TEST(AMThread, AWorkerThatEndsWithoutReplyingDoesNotHangItsSender) {
    CEchoThread t;
    ASSERT_TRUE(t.Create());
    EXPECT_EQ(DWORD(E_FAIL), t.CallWorker(kVanish));
    t.Close();
    EXPECT_FALSE(t.ThreadExists());
}

}  // namespace
