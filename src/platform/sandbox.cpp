#include "platform/sandbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/prctl.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/hook_cell.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

// Landlock rights and ruleset fields newer than the kernel headers this is
// built with; the values are the kernel's ABI and never change.
constexpr std::uint64_t kLandlockTruncate = 1ULL << 14;   // ABI 3
constexpr std::uint64_t kLandlockIoctlDev = 1ULL << 15;   // ABI 5
constexpr std::uint64_t kLandlockBindTcp = 1ULL << 0;     // ABI 4
constexpr std::uint64_t kLandlockConnectTcp = 1ULL << 1;  // ABI 4
constexpr std::uint64_t kLandlockScopeAbstractUnix = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kLandlockScopeSignal = 1ULL << 1;        // ABI 6
constexpr int kLandlockRuleNetPort = 2;                          // ABI 4

// A rule for one TCP port (struct landlock_net_port_attr).
struct LandlockNetPortAttr {
  std::uint64_t allowed_access;
  std::uint64_t port;
};

// The kernel reads as much of this as the size it is given says, and
// refuses unknown fields that are not zero, so one layout serves every ABI.
struct LandlockRulesetAttr {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};

constexpr std::uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                      LANDLOCK_ACCESS_FS_READ_FILE | kLandlockTruncate | kLandlockIoctlDev;
constexpr std::uint64_t kReadRights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
// Writable folders get everything but device nodes: root could otherwise
// make a disk's node there and write the disk through it.
constexpr std::uint64_t kNoDeviceNodes = ~(LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                                           kLandlockIoctlDev);

std::uint64_t handled_fs_rights(int abi) {
  std::uint64_t rights = (1ULL << 13) - 1;  // ABI 1: execute … make_sym
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= kLandlockTruncate;
  if (abi >= 5) rights |= kLandlockIoctlDev;
  return rights;
}

// Seccomp answers and the numbers the filter looks at.
constexpr std::uint32_t kX32SyscallBit = 0x40000000;
// The kind of socket among socket()'s and socketpair()'s type bits (the
// rest are SOCK_NONBLOCK and SOCK_CLOEXEC).
constexpr std::uint32_t kSocketKind = 0xF;
constexpr std::uint32_t kIoprioWhoUser = 3;  // ioprio_set's "every process of a user"
// clone's and unshare's flags for a new namespace (clone's low byte is the
// signal at its end, where unshare has CLONE_NEWTIME).
constexpr std::uint32_t kCloneNamespaces = 0x00020000 /* NEWNS */ | 0x02000000 /* NEWCGROUP */ |
                                           0x04000000 /* NEWUTS */ | 0x08000000 /* NEWIPC */ |
                                           0x10000000 /* NEWUSER */ | 0x20000000 /* NEWPID */ |
                                           0x40000000 /* NEWNET */;
constexpr std::uint32_t kUnshareNamespaces = kCloneNamespaces | 0x80 /* NEWTIME */;

// How the filter answers one system call. The numbers are the kernel's
// x86-64 ABI, which never changes; they are written here rather than taken
// from the build machine's headers, which may be older than the kernel.
enum class Rule : std::uint8_t {
  NoSys,      // ENOSYS: unknown, obsolete, or refused so that a fallback is used
  Allow,
  Refuse,     // EPERM
  Pretend,    // success, nothing done (locks)
  Metadata,   // a file's mode, owner, times, attributes: EPERM, or the watch
  PathWrite,  // a write by a path: Landlock decides; watched, the watch first
  // Decided by their arguments.
  Open,       // open: flags in argument 1
  Openat,     // openat: flags in argument 2
  Socket,
  Socketpair,
  Connect,
  SendTo,
  SendMsg,    // sendmsg: flags in argument 2
  SendMmsg,   // sendmmsg: flags in argument 3
  Fcntl,
  Prlimit,
  Setpriority,
  IoprioSet,
  OwnPid,     // acts on the process in argument 0: its own (0) only
  Ioctl,
  Kill,
  ThreadSignal,  // a signal to the thread group in argument 0
  PidfdSignal,
  Clone,
  Unshare,
};

struct KnownCall {
  std::uint16_t nr;
  Rule rule;
};

// Every x86-64 system call the filter was written for, in number order.
// A number not listed fails with ENOSYS.
constexpr KnownCall kKnownCalls[] = {
    {0, Rule::Allow},          // read
    {1, Rule::Allow},          // write
    {2, Rule::Open},           // open
    {3, Rule::Allow},          // close
    {4, Rule::Allow},          // stat
    {5, Rule::Allow},          // fstat
    {6, Rule::Allow},          // lstat
    {7, Rule::Allow},          // poll
    {8, Rule::Allow},          // lseek
    {9, Rule::Allow},          // mmap
    {10, Rule::Allow},         // mprotect
    {11, Rule::Allow},         // munmap
    {12, Rule::Allow},         // brk
    {13, Rule::Allow},         // rt_sigaction
    {14, Rule::Allow},         // rt_sigprocmask
    {15, Rule::Allow},         // rt_sigreturn
    {16, Rule::Ioctl},         // ioctl
    {17, Rule::Allow},         // pread64
    {18, Rule::Allow},         // pwrite64
    {19, Rule::Allow},         // readv
    {20, Rule::Allow},         // writev
    {21, Rule::Allow},         // access
    {22, Rule::Allow},         // pipe
    {23, Rule::Allow},         // select
    {24, Rule::Allow},         // sched_yield
    {25, Rule::Allow},         // mremap
    {26, Rule::Allow},         // msync
    {27, Rule::Allow},         // mincore
    {28, Rule::Allow},         // madvise
    {29, Rule::Refuse},        // shmget
    {30, Rule::Refuse},        // shmat
    {31, Rule::Refuse},        // shmctl
    {32, Rule::Allow},         // dup
    {33, Rule::Allow},         // dup2
    {34, Rule::Allow},         // pause
    {35, Rule::Allow},         // nanosleep
    {36, Rule::Allow},         // getitimer
    {37, Rule::Allow},         // alarm
    {38, Rule::Allow},         // setitimer
    {39, Rule::Allow},         // getpid
    {40, Rule::Allow},         // sendfile
    {41, Rule::Socket},        // socket
    {42, Rule::Connect},       // connect
    {43, Rule::Allow},         // accept
    {44, Rule::SendTo},        // sendto
    {45, Rule::Allow},         // recvfrom
    {46, Rule::SendMsg},       // sendmsg
    {47, Rule::Allow},         // recvmsg
    {48, Rule::Allow},         // shutdown
    {49, Rule::Allow},         // bind
    {50, Rule::Allow},         // listen
    {51, Rule::Allow},         // getsockname
    {52, Rule::Allow},         // getpeername
    {53, Rule::Socketpair},    // socketpair
    {54, Rule::Allow},         // setsockopt
    {55, Rule::Allow},         // getsockopt
    {56, Rule::Clone},         // clone
    {57, Rule::Allow},         // fork
    {58, Rule::Allow},         // vfork
    {59, Rule::Allow},         // execve
    {60, Rule::Allow},         // exit
    {61, Rule::Allow},         // wait4
    {62, Rule::Kill},          // kill
    {63, Rule::Allow},         // uname
    {64, Rule::Refuse},        // semget
    {65, Rule::Refuse},        // semop
    {66, Rule::Refuse},        // semctl
    {67, Rule::Refuse},        // shmdt
    {68, Rule::Refuse},        // msgget
    {69, Rule::Refuse},        // msgsnd
    {70, Rule::Refuse},        // msgrcv
    {71, Rule::Refuse},        // msgctl
    {72, Rule::Fcntl},         // fcntl
    {73, Rule::Pretend},       // flock
    {74, Rule::Allow},         // fsync
    {75, Rule::Allow},         // fdatasync
    {76, Rule::PathWrite},     // truncate
    {77, Rule::Allow},         // ftruncate (Landlock checked the open)
    {78, Rule::Allow},         // getdents
    {79, Rule::Allow},         // getcwd
    {80, Rule::Allow},         // chdir
    {81, Rule::Allow},         // fchdir
    {82, Rule::PathWrite},     // rename
    {83, Rule::PathWrite},     // mkdir
    {84, Rule::PathWrite},     // rmdir
    {85, Rule::PathWrite},     // creat
    {86, Rule::PathWrite},     // link
    {87, Rule::PathWrite},     // unlink
    {88, Rule::PathWrite},     // symlink
    {89, Rule::Allow},         // readlink
    {90, Rule::Metadata},      // chmod
    {91, Rule::Metadata},      // fchmod
    {92, Rule::Metadata},      // chown
    {93, Rule::Metadata},      // fchown
    {94, Rule::Metadata},      // lchown
    {95, Rule::Allow},         // umask
    {96, Rule::Allow},         // gettimeofday
    {97, Rule::Allow},         // getrlimit
    {98, Rule::Allow},         // getrusage
    {99, Rule::Allow},         // sysinfo
    {100, Rule::Allow},        // times
    {101, Rule::Refuse},       // ptrace
    {102, Rule::Allow},        // getuid
    {103, Rule::Refuse},       // syslog
    {104, Rule::Allow},        // getgid
    // Its own ids: without capabilities only among the ones it has.
    {105, Rule::Allow},        // setuid
    {106, Rule::Allow},        // setgid
    {107, Rule::Allow},        // geteuid
    {108, Rule::Allow},        // getegid
    {109, Rule::Refuse},       // setpgid
    {110, Rule::Allow},        // getppid
    {111, Rule::Allow},        // getpgrp
    {112, Rule::Refuse},       // setsid
    {113, Rule::Allow},        // setreuid
    {114, Rule::Allow},        // setregid
    {115, Rule::Allow},        // getgroups
    {116, Rule::Allow},        // setgroups
    {117, Rule::Allow},        // setresuid
    {118, Rule::Allow},        // getresuid
    {119, Rule::Allow},        // setresgid
    {120, Rule::Allow},        // getresgid
    {121, Rule::Allow},        // getpgid
    {122, Rule::Allow},        // setfsuid
    {123, Rule::Allow},        // setfsgid
    {124, Rule::Allow},        // getsid
    {125, Rule::Allow},        // capget
    {126, Rule::Allow},        // capset (it has none to raise)
    {127, Rule::Allow},        // rt_sigpending
    {128, Rule::Allow},        // rt_sigtimedwait
    {129, Rule::ThreadSignal}, // rt_sigqueueinfo
    {130, Rule::Allow},        // rt_sigsuspend
    {131, Rule::Allow},        // sigaltstack
    {132, Rule::Metadata},     // utime
    {133, Rule::PathWrite},    // mknod
    {134, Rule::NoSys},        // uselib
    {135, Rule::Allow},        // personality
    {136, Rule::Allow},        // ustat
    {137, Rule::Allow},        // statfs
    {138, Rule::Allow},        // fstatfs
    {139, Rule::Allow},        // sysfs
    {140, Rule::Allow},        // getpriority
    {141, Rule::Setpriority},  // setpriority
    {142, Rule::OwnPid},       // sched_setparam
    {143, Rule::Allow},        // sched_getparam
    {144, Rule::OwnPid},       // sched_setscheduler
    {145, Rule::Allow},        // sched_getscheduler
    {146, Rule::Allow},        // sched_get_priority_max
    {147, Rule::Allow},        // sched_get_priority_min
    {148, Rule::Allow},        // sched_rr_get_interval
    {149, Rule::Allow},        // mlock
    {150, Rule::Allow},        // munlock
    {151, Rule::Allow},        // mlockall
    {152, Rule::Allow},        // munlockall
    {153, Rule::Refuse},       // vhangup
    {154, Rule::NoSys},        // modify_ldt
    {155, Rule::Refuse},       // pivot_root
    {156, Rule::NoSys},        // _sysctl
    {157, Rule::Allow},        // prctl (its own process)
    {158, Rule::Allow},        // arch_prctl
    {159, Rule::Allow},        // adjtimex (reads; setting needs a capability)
    {160, Rule::Allow},        // setrlimit (its own)
    {161, Rule::Refuse},       // chroot
    {162, Rule::Allow},        // sync
    {163, Rule::Refuse},       // acct
    {164, Rule::Refuse},       // settimeofday
    {165, Rule::Refuse},       // mount
    {166, Rule::Refuse},       // umount2
    {167, Rule::Refuse},       // swapon
    {168, Rule::Refuse},       // swapoff
    {169, Rule::Refuse},       // reboot
    {170, Rule::Refuse},       // sethostname
    {171, Rule::Refuse},       // setdomainname
    {172, Rule::Refuse},       // iopl
    {173, Rule::Refuse},       // ioperm
    {175, Rule::Refuse},       // init_module
    {176, Rule::Refuse},       // delete_module
    {179, Rule::Refuse},       // quotactl
    {186, Rule::Allow},        // gettid
    {187, Rule::Allow},        // readahead
    {188, Rule::Metadata},     // setxattr
    {189, Rule::Metadata},     // lsetxattr
    {190, Rule::Metadata},     // fsetxattr
    {191, Rule::Allow},        // getxattr
    {192, Rule::Allow},        // lgetxattr
    {193, Rule::Allow},        // fgetxattr
    {194, Rule::Allow},        // listxattr
    {195, Rule::Allow},        // llistxattr
    {196, Rule::Allow},        // flistxattr
    {197, Rule::Metadata},     // removexattr
    {198, Rule::Metadata},     // lremovexattr
    {199, Rule::Metadata},     // fremovexattr
    {200, Rule::ThreadSignal}, // tkill
    {201, Rule::Allow},        // time
    {202, Rule::Allow},        // futex
    {203, Rule::OwnPid},       // sched_setaffinity
    {204, Rule::Allow},        // sched_getaffinity
    {205, Rule::Allow},        // set_thread_area
    {206, Rule::Allow},        // io_setup (on descriptors Landlock checked)
    {207, Rule::Allow},        // io_destroy
    {208, Rule::Allow},        // io_getevents
    {209, Rule::Allow},        // io_submit
    {210, Rule::Allow},        // io_cancel
    {211, Rule::Allow},        // get_thread_area
    {212, Rule::Refuse},       // lookup_dcookie
    {213, Rule::Allow},        // epoll_create
    {216, Rule::Allow},        // remap_file_pages
    {217, Rule::Allow},        // getdents64
    {218, Rule::Allow},        // set_tid_address
    {219, Rule::Allow},        // restart_syscall
    {220, Rule::Refuse},       // semtimedop
    {221, Rule::Allow},        // fadvise64
    {222, Rule::Allow},        // timer_create
    {223, Rule::Allow},        // timer_settime
    {224, Rule::Allow},        // timer_gettime
    {225, Rule::Allow},        // timer_getoverrun
    {226, Rule::Allow},        // timer_delete
    {227, Rule::Refuse},       // clock_settime
    {228, Rule::Allow},        // clock_gettime
    {229, Rule::Allow},        // clock_getres
    {230, Rule::Allow},        // clock_nanosleep
    {231, Rule::Allow},        // exit_group
    {232, Rule::Allow},        // epoll_wait
    {233, Rule::Allow},        // epoll_ctl
    {234, Rule::ThreadSignal}, // tgkill
    {235, Rule::Metadata},     // utimes
    {237, Rule::Allow},        // mbind
    {238, Rule::Allow},        // set_mempolicy
    {239, Rule::Allow},        // get_mempolicy
    {240, Rule::Refuse},       // mq_open
    {241, Rule::Refuse},       // mq_unlink
    {242, Rule::Refuse},       // mq_timedsend
    {243, Rule::Refuse},       // mq_timedreceive
    {244, Rule::Refuse},       // mq_notify
    {245, Rule::Refuse},       // mq_getsetattr
    {246, Rule::Refuse},       // kexec_load
    {247, Rule::Allow},        // waitid
    {248, Rule::Refuse},       // add_key
    {249, Rule::Refuse},       // request_key
    {250, Rule::Refuse},       // keyctl
    {251, Rule::IoprioSet},    // ioprio_set
    {252, Rule::Allow},        // ioprio_get
    {253, Rule::Allow},        // inotify_init
    {254, Rule::Allow},        // inotify_add_watch
    {255, Rule::Allow},        // inotify_rm_watch
    {256, Rule::OwnPid},       // migrate_pages
    {257, Rule::Openat},       // openat
    {258, Rule::PathWrite},    // mkdirat
    {259, Rule::PathWrite},    // mknodat
    {260, Rule::Metadata},     // fchownat
    {261, Rule::Metadata},     // futimesat
    {262, Rule::Allow},        // newfstatat
    {263, Rule::PathWrite},    // unlinkat
    {264, Rule::PathWrite},    // renameat
    {265, Rule::PathWrite},    // linkat
    {266, Rule::PathWrite},    // symlinkat
    {267, Rule::Allow},        // readlinkat
    {268, Rule::Metadata},     // fchmodat
    {269, Rule::Allow},        // faccessat
    {270, Rule::Allow},        // pselect6
    {271, Rule::Allow},        // ppoll
    {272, Rule::Unshare},      // unshare
    {273, Rule::Allow},        // set_robust_list
    {274, Rule::OwnPid},       // get_robust_list
    {275, Rule::Allow},        // splice
    {276, Rule::Allow},        // tee
    {277, Rule::Allow},        // sync_file_range
    {278, Rule::Allow},        // vmsplice
    {279, Rule::OwnPid},       // move_pages
    {280, Rule::Metadata},     // utimensat
    {281, Rule::Allow},        // epoll_pwait
    {282, Rule::Allow},        // signalfd
    {283, Rule::Allow},        // timerfd_create
    {284, Rule::Allow},        // eventfd
    {285, Rule::Allow},        // fallocate (Landlock checked the open)
    {286, Rule::Allow},        // timerfd_settime
    {287, Rule::Allow},        // timerfd_gettime
    {288, Rule::Allow},        // accept4
    {289, Rule::Allow},        // signalfd4
    {290, Rule::Allow},        // eventfd2
    {291, Rule::Allow},        // epoll_create1
    {292, Rule::Allow},        // dup3
    {293, Rule::Allow},        // pipe2
    {294, Rule::Allow},        // inotify_init1
    {295, Rule::Allow},        // preadv
    {296, Rule::Allow},        // pwritev
    {297, Rule::ThreadSignal}, // rt_tgsigqueueinfo
    {298, Rule::Refuse},       // perf_event_open
    {299, Rule::Allow},        // recvmmsg
    {300, Rule::Refuse},       // fanotify_init
    {301, Rule::Refuse},       // fanotify_mark
    {302, Rule::Prlimit},      // prlimit64
    {303, Rule::Allow},        // name_to_handle_at
    {304, Rule::Refuse},       // open_by_handle_at (past every folder's checks)
    {305, Rule::Refuse},       // clock_adjtime
    {306, Rule::Allow},        // syncfs
    {307, Rule::SendMmsg},     // sendmmsg
    {308, Rule::Refuse},       // setns
    {309, Rule::Allow},        // getcpu
    {310, Rule::Refuse},       // process_vm_readv
    {311, Rule::Refuse},       // process_vm_writev
    {312, Rule::Refuse},       // kcmp
    {313, Rule::Refuse},       // finit_module
    {314, Rule::OwnPid},       // sched_setattr
    {315, Rule::Allow},        // sched_getattr
    {316, Rule::PathWrite},    // renameat2
    {317, Rule::Allow},        // seccomp (a filter of its own only narrows)
    {318, Rule::Allow},        // getrandom
    {319, Rule::Allow},        // memfd_create
    {320, Rule::Refuse},       // kexec_file_load
    {321, Rule::Refuse},       // bpf
    {322, Rule::Allow},        // execveat
    {323, Rule::Refuse},       // userfaultfd
    {324, Rule::Allow},        // membarrier
    {325, Rule::Allow},        // mlock2
    {326, Rule::Allow},        // copy_file_range
    {327, Rule::Allow},        // preadv2
    {328, Rule::Allow},        // pwritev2
    {329, Rule::Allow},        // pkey_mprotect
    {330, Rule::Allow},        // pkey_alloc
    {331, Rule::Allow},        // pkey_free
    {332, Rule::Allow},        // statx
    {333, Rule::Allow},        // io_pgetevents
    {334, Rule::Allow},        // rseq
    {424, Rule::PidfdSignal},  // pidfd_send_signal
    // io_uring does its work out of the reach of Landlock's checks.
    {425, Rule::Refuse},       // io_uring_setup
    {426, Rule::Refuse},       // io_uring_enter
    {427, Rule::Refuse},       // io_uring_register
    {428, Rule::Refuse},       // open_tree
    {429, Rule::Refuse},       // move_mount
    {430, Rule::Refuse},       // fsopen
    {431, Rule::Refuse},       // fsconfig
    {432, Rule::Refuse},       // fsmount
    {433, Rule::Refuse},       // fspick
    {434, Rule::Allow},        // pidfd_open (what it may signal is decided there)
    {435, Rule::NoSys},        // clone3: its flags are out of reach; the C library falls back to clone
    {436, Rule::Allow},        // close_range
    {437, Rule::PathWrite},    // openat2
    {438, Rule::Refuse},       // pidfd_getfd
    {439, Rule::Allow},        // faccessat2
    {440, Rule::Refuse},       // process_madvise
    {441, Rule::Allow},        // epoll_pwait2
    {442, Rule::Refuse},       // mount_setattr
    {443, Rule::Refuse},       // quotactl_fd
    {444, Rule::Allow},        // landlock_create_ruleset
    {445, Rule::Allow},        // landlock_add_rule
    {446, Rule::Allow},        // landlock_restrict_self
    {447, Rule::Allow},        // memfd_secret
    {448, Rule::Refuse},       // process_mrelease
    {449, Rule::Allow},        // futex_waitv
    {450, Rule::Allow},        // set_mempolicy_home_node
    {451, Rule::Allow},        // cachestat
    {452, Rule::Metadata},     // fchmodat2
    {453, Rule::Allow},        // map_shadow_stack
    {454, Rule::Allow},        // futex_wake
    {455, Rule::Allow},        // futex_wait
    {456, Rule::Allow},        // futex_requeue
    {457, Rule::Allow},        // statmount
    {458, Rule::Allow},        // listmount
    {459, Rule::Allow},        // lsm_get_self_attr
    {460, Rule::Refuse},       // lsm_set_self_attr
    {461, Rule::Allow},        // lsm_list_modules
    {462, Rule::Allow},        // mseal
    {463, Rule::Metadata},     // setxattrat
    {464, Rule::Allow},        // getxattrat
    {465, Rule::Allow},        // listxattrat
    {466, Rule::Metadata},     // removexattrat
    {467, Rule::Refuse},       // open_tree_attr
    {468, Rule::Allow},        // file_getattr
    {469, Rule::Metadata},     // file_setattr
};

constexpr bool known_calls_in_order() {
  for (std::size_t i = 1; i < std::size(kKnownCalls); ++i) {
    if (kKnownCalls[i - 1].nr >= kKnownCalls[i].nr) return false;
  }
  return true;
}
static_assert(known_calls_in_order());

// ioctl requests, by the low 32 bits the kernel reads.
constexpr std::uint32_t ioc_read(std::uint32_t type, std::uint32_t nr, std::uint32_t size) {
  return _IOC(_IOC_READ, type, nr, size);
}
constexpr std::uint32_t ioc_write(std::uint32_t type, std::uint32_t nr, std::uint32_t size) {
  return _IOC(_IOC_WRITE, type, nr, size);
}
// Those known to change nothing but what the process may already write: a
// terminal's settings and size read, what waits in a descriptor, its own
// descriptor flags, a file's flags, generation and extents read, the file
// system's names, a clone into a file it opened to write (Landlock checked
// that open), and network interfaces read.
constexpr std::uint32_t kHarmlessIoctls[] = {
    0x5401,                       // TCGETS
    ioc_read('T', 0x2A, 44),      // TCGETS2
    0x540F,                       // TIOCGPGRP
    0x5411,                       // TIOCOUTQ
    0x5413,                       // TIOCGWINSZ
    0x541B,                       // FIONREAD
    0x5424,                       // TIOCGETD
    0x5429,                       // TIOCGSID
    ioc_read('T', 0x30, 4),       // TIOCGPTN
    0x5421,                       // FIONBIO
    0x5450,                       // FIONCLEX
    0x5451,                       // FIOCLEX
    0x5452,                       // FIOASYNC
    0x5460,                       // FIOQSIZE
    2,                            // FIGETBSZ
    ioc_read('f', 1, 8),          // FS_IOC_GETFLAGS
    ioc_read('f', 1, 4),          // FS_IOC32_GETFLAGS
    ioc_read('v', 1, 8),          // FS_IOC_GETVERSION
    ioc_read('v', 1, 4),          // FS_IOC32_GETVERSION
    ioc_read('X', 31, 28),        // FS_IOC_FSGETXATTR
    _IOC(_IOC_READ | _IOC_WRITE, 'f', 11, 32),  // FS_IOC_FIEMAP
    ioc_read(0x15, 0, 17),        // FS_IOC_GETFSUUID
    ioc_read(0x15, 1, 129),       // FS_IOC_GETFSSYSFSPATH
    ioc_read(0x94, 49, 256),      // FS_IOC_GETFSLABEL
    ioc_write(0x94, 9, 4),        // FICLONE
    ioc_write(0x94, 13, 32),      // FICLONERANGE
    0x8910,                       // SIOCGIFNAME
    0x8912,                       // SIOCGIFCONF
    0x8913,                       // SIOCGIFFLAGS
    0x8915,                       // SIOCGIFADDR
    0x8921,                       // SIOCGIFMTU
    0x8927,                       // SIOCGIFHWADDR
    0x8933,                       // SIOCGIFINDEX
};
// Those that set a file's inode flags or generation: metadata, which the
// watch names.
constexpr std::uint32_t kInodeIoctls[] = {
    ioc_write('f', 2, 8),   // FS_IOC_SETFLAGS
    ioc_write('f', 2, 4),   // FS_IOC32_SETFLAGS
    ioc_write('X', 32, 28), // FS_IOC_FSSETXATTR
    ioc_write('v', 2, 8),   // FS_IOC_SETVERSION
    ioc_write('v', 2, 4),   // FS_IOC32_SETVERSION
};

constexpr std::uint32_t seccomp_errno(int e) { return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(e) & 0xFFFF); }

static_assert(sizeof(SandboxBpfInstruction) == sizeof(sock_filter));
static_assert(offsetof(SandboxBpfInstruction, k) == offsetof(sock_filter, k));
static_assert(offsetof(SandboxBpfInstruction, jt) == offsetof(sock_filter, jt));

// The low and high 32 bits of a system call argument (x86-64 is little-endian).
constexpr std::uint32_t arg_low(int n) { return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * n); }
constexpr std::uint32_t arg_high(int n) { return arg_low(n) + 4; }

// Writes a classic BPF program with named jump targets, so that a rule can
// grow without anyone counting instructions by hand. Every target lies ahead
// of its jump; a conditional jump reaches at most 255 instructions.
class FilterWriter {
 public:
  using Label = int;
  static constexpr Label kNext = -1;  // the instruction after the jump

  Label label() {
    targets_.push_back(kUnbound);
    return static_cast<Label>(targets_.size() - 1);
  }
  void bind(Label l) { targets_[static_cast<std::size_t>(l)] = code_.size(); }
  void load(std::uint32_t offset) { emit(BPF_LD | BPF_W | BPF_ABS, offset); }
  void ret(std::uint32_t action) { emit(BPF_RET | BPF_K, action); }
  void jump_if(std::uint32_t value, Label yes, Label no) { jump(BPF_JMP | BPF_JEQ | BPF_K, value, yes, no); }
  void jump_if_at_least(std::uint32_t value, Label yes, Label no) { jump(BPF_JMP | BPF_JGE | BPF_K, value, yes, no); }
  void jump_if_any_bit(std::uint32_t mask, Label yes, Label no) { jump(BPF_JMP | BPF_JSET | BPF_K, mask, yes, no); }
  // Keeps only the bits of `mask` of the accumulator.
  void keep_bits(std::uint32_t mask) { emit(BPF_ALU | BPF_AND | BPF_K, mask); }

  // A jump of any length.
  void go_to(Label to) {
    jumps_.push_back({code_.size(), to, kNext, true});
    emit(BPF_JMP | BPF_JA, 0);
  }
  // A comparison with the sandbox's first process (`group`: its process
  // group, the number negated), `self` for now; its place is noted, so that
  // the child can put its own number in after the fork.
  void jump_if_self(pid_t self, bool group, Label yes, Label no) {
    slots_.push_back({static_cast<std::uint32_t>(code_.size()), group});
    jump_if(self_value(self, group), yes, no);
  }
  static std::uint32_t self_value(pid_t self, bool group) {
    return static_cast<std::uint32_t>(group ? -self : self);
  }
  const std::vector<PreparedSandbox::SelfSlot>& self_slots() const { return slots_; }

  std::vector<SandboxBpfInstruction> finish() {
    for (const Jump& j : jumps_) {
      SandboxBpfInstruction& in = code_[j.at];
      if (j.always) {
        in.k = static_cast<std::uint32_t>(distance(j.at, j.yes));
      } else {
        in.jt = short_distance(j.at, j.yes);
        in.jf = short_distance(j.at, j.no);
      }
    }
    return std::move(code_);
  }

 private:
  static constexpr std::size_t kUnbound = ~std::size_t{0};
  struct Jump {
    std::size_t at;
    Label yes;
    Label no;
    bool always;
  };

  void emit(int code, std::uint32_t k) { code_.push_back({static_cast<std::uint16_t>(code), 0, 0, k}); }
  void jump(int code, std::uint32_t k, Label yes, Label no) {
    jumps_.push_back({code_.size(), yes, no, false});
    emit(code, k);
  }
  std::size_t distance(std::size_t at, Label to) const {
    if (to == kNext) return 0;
    const std::size_t target = targets_[static_cast<std::size_t>(to)];
    if (target == kUnbound || target <= at) std::abort();  // a label never bound, or behind its jump
    return target - at - 1;
  }
  std::uint8_t short_distance(std::size_t at, Label to) const {
    const std::size_t d = distance(at, to);
    if (d > 255) std::abort();
    return static_cast<std::uint8_t>(d);
  }

  std::vector<SandboxBpfInstruction> code_;
  std::vector<std::size_t> targets_;
  std::vector<Jump> jumps_;
  std::vector<PreparedSandbox::SelfSlot> slots_;
};

HookCell<std::optional<SandboxSupport>>& support_override() {
  static auto* cell = new HookCell<std::optional<SandboxSupport>>;
  return *cell;
}

SandboxSupport probe_kernel() {
  SandboxSupport s;
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  s.landlock_abi = abi > 0 ? static_cast<int>(abi) : 0;
  std::uint32_t errno_action = SECCOMP_RET_ERRNO;
  std::uint32_t kill_action = SECCOMP_RET_KILL_PROCESS;
  s.seccomp_filter = ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &errno_action) == 0 &&
                     ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &kill_action) == 0;
  // Letting a notified call go on came in Linux 5.5, with no way to ask for
  // it but the release.
  std::uint32_t notify_action = SECCOMP_RET_USER_NOTIF;
  utsname name{};
  int major = 0, minor = 0;
  const bool recent = ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
                      (major > 5 || (major == 5 && minor >= 5));
  s.user_notify = s.seccomp_filter && recent &&
                  ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &notify_action) == 0;
  return s;
}

std::string errno_text(int e) { return std::strerror(e); }

std::expected<void, std::string> add_path_rule(int ruleset, const fs::path& path, bool folder_rights,
                                               std::uint64_t handled) {
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return std::unexpected(fmt::format("{}: {}", path.string(), errno_text(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(fmt::format("{}: {}", path.string(), errno_text(errno)));
  landlock_path_beneath_attr rule{};
  rule.parent_fd = fd.get();
  if (S_ISDIR(st.st_mode)) {
    rule.allowed_access = handled & (folder_rights ? kNoDeviceNodes : kReadRights);
  } else {
    // A file takes only the rights a file can have.
    const std::uint64_t wanted = folder_rights ? (LANDLOCK_ACCESS_FS_WRITE_FILE | kLandlockTruncate |
                                                  (S_ISCHR(st.st_mode) ? kLandlockIoctlDev : 0))
                                               : kReadRights;
    rule.allowed_access = handled & wanted & kFileRights;
  }
  if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
    return std::unexpected(fmt::format("Landlock rule for {}: {}", path.string(), errno_text(errno)));
  }
  return {};
}

// Removal of a scratch folder's contents through descriptors only, so a link
// or a folder swapped for a link is removed, never followed. Folders deeper
// than kScratchDepth are moved up to the top first: the descent holds one
// descriptor per level, and no tree the command made can deepen it further.
constexpr int kScratchDepth = 32;

bool open_subfolder(int dir, const char* name, UniqueFd& out) {
  out = UniqueFd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (out || errno != EACCES) return static_cast<bool>(out);
  // A folder the command made without rights for its owner: give them back
  // through the folder's own descriptor, never through a name.
  UniqueFd handle(::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!handle) return false;
  const std::string self = fmt::format("/proc/self/fd/{}", handle.get());
  if (::chmod(self.c_str(), S_IRWXU) != 0) return false;
  out = UniqueFd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return static_cast<bool>(out);
}

std::vector<std::string> folder_names(int dir) {
  std::vector<std::string> names;
  int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return names;
  }
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

// Removes what `dir` holds; true when something was removed or moved.
bool clear_scratch_folder(int top, int dir, int depth, std::uint64_t& moved) {
  bool progress = false;
  for (const std::string& name : folder_names(dir)) {
    if (::unlinkat(dir, name.c_str(), 0) == 0) {
      progress = true;
      continue;
    }
    if (errno != EISDIR && errno != EPERM) continue;
    if (depth >= kScratchDepth) {
      const std::string flat = fmt::format(".deep-{}", ++moved);
      if (::renameat(dir, name.c_str(), top, flat.c_str()) == 0) progress = true;
      continue;
    }
    UniqueFd sub;
    if (!open_subfolder(dir, name.c_str(), sub)) continue;
    progress |= clear_scratch_folder(top, sub.get(), depth + 1, moved);
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0) progress = true;
  }
  return progress;
}

void remove_scratch(const fs::path& path) {
  UniqueFd top(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (top) {
    std::uint64_t moved = 0;
    while (clear_scratch_folder(top.get(), top.get(), 0, moved)) {
    }
  }
  ::rmdir(path.c_str());
}

}  // namespace

SandboxSupport sandbox_support() {
  if (auto replaced = support_override().get()) return *replaced;
  static const SandboxSupport probed = probe_kernel();
  return probed;
}

std::optional<SandboxSupport> set_sandbox_support_for_tests(std::optional<SandboxSupport> support) {
  return support_override().exchange(std::move(support));
}

bool stopped_for_network(int wait_status) {
  if (WIFSIGNALED(wait_status)) return WTERMSIG(wait_status) == SIGSYS;
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 128 + SIGSYS;
}

bool sandbox_usable(const SandboxSupport& support) { return support.landlock_abi >= 3 && support.seccomp_filter; }

std::string describe_sandbox_support(const SandboxSupport& s) {
  if (s.landlock_abi <= 0) return fmt::format("no Landlock, {}", s.seccomp_filter ? "seccomp" : "no seccomp");
  std::string parts = "files";
  if (s.device_ioctls()) parts += ", device ioctls";
  if (s.network_rules()) parts += ", TCP";
  if (s.scopes()) parts += ", scopes";
  return fmt::format("Landlock ABI {} ({}), {}", s.landlock_abi, parts, s.seccomp_filter ? "seccomp" : "no seccomp");
}

SandboxGaps sandbox_gaps(const SandboxSupport& s, SandboxNetwork network) {
  // Files are Landlock's alone: without it nothing is held, and before ABI 3
  // it does not see truncation (of a file by its name, or by an open that
  // only reads). TCP's ports are held from ABI 4, its hosts never.
  SandboxGaps gaps;
  gaps.files = s.landlock_abi <= 0;
  gaps.truncation = s.landlock_abi > 0 && s.landlock_abi < 3;
  gaps.other_hosts = network == SandboxNetwork::Tcp;
  gaps.other_ports = network == SandboxNetwork::Tcp && !s.network_rules();
  // The filter alone keeps every one of the rest: signals (by number, where
  // Landlock has no scopes), ptrace and other processes' memory, unix and
  // internet sockets, metadata, ioctls. Without it Landlock keeps what it
  // can: signals and abstract sockets with scopes, tracing outside its
  // domain from ABI 1, TCP from ABI 4 (never UDP nor a pathname unix
  // socket), device ioctls from ABI 5.
  if (s.seccomp_filter) return gaps;
  gaps.signals = !s.scopes();
  gaps.tracing = s.landlock_abi <= 0;
  gaps.local_services = true;
  gaps.network = network == SandboxNetwork::End || network == SandboxNetwork::Refuse;
  gaps.other_traffic = network == SandboxNetwork::Tcp;
  gaps.metadata = true;
  gaps.devices = !s.device_ioctls();
  return gaps;
}

namespace {

struct BuiltFilter {
  std::vector<SandboxBpfInstruction> program;
  std::vector<PreparedSandbox::SelfSlot> self_slots;
};

// A stretch of call numbers answered alike, from `first` to the next
// stretch's: a fixed answer, or the code of a rule that reads arguments.
struct Stretch {
  std::uint32_t first;
  std::optional<std::uint32_t> answer;
  Rule rule;
  bool same_as(const Stretch& other) const { return answer ? answer == other.answer : !other.answer && rule == other.rule; }
};

// A search over the stretches by call number (in the accumulator): at most
// two instructions per level, so that every conditional jump is short.
void emit_stretches(FilterWriter& w, const std::vector<Stretch>& stretches, std::size_t lo, std::size_t hi,
                    const std::vector<FilterWriter::Label>& code_of) {
  if (hi - lo == 1) {
    const Stretch& s = stretches[lo];
    if (s.answer) {
      w.ret(*s.answer);
    } else {
      w.go_to(code_of[static_cast<std::size_t>(s.rule)]);
    }
    return;
  }
  const std::size_t mid = lo + (hi - lo) / 2;
  const FilterWriter::Label low = w.label();
  const FilterWriter::Label high = w.label();
  w.jump_if_at_least(stretches[mid].first, FilterWriter::kNext, low);
  w.go_to(high);
  w.bind(low);
  emit_stretches(w, stretches, lo, mid, code_of);
  w.bind(high);
  emit_stretches(w, stretches, mid, hi, code_of);
}

BuiltFilter build_sandbox_filter(const SandboxFilterSpec& spec) {
  const bool watched = spec.kind == SandboxFilter::Watched;
  const bool scoped = spec.scoped_signals;
  FilterWriter w;
  using Label = FilterWriter::Label;
  constexpr Label next = FilterWriter::kNext;
  constexpr std::uint32_t allow = SECCOMP_RET_ALLOW;
  constexpr std::uint32_t notify = SECCOMP_RET_USER_NOTIF;
  const std::uint32_t refuse = seccomp_errno(EPERM);
  const std::uint32_t unknown = seccomp_errno(ENOSYS);
  const std::uint32_t no_socket = seccomp_errno(EACCES);
  // Whether the policy lets internet sockets be made at all.
  const bool internet = spec.network == SandboxNetwork::Allow || spec.network == SandboxNetwork::Tcp;

  // Another architecture's calls have other numbers: none is let through.
  // They fail rather than end the process, so that SIGSYS from a sandboxed
  // process means one thing only, that it wanted the network.
  w.load(offsetof(seccomp_data, arch));
  const Label native = w.label();
  w.jump_if(AUDIT_ARCH_X86_64, native, next);
  w.ret(unknown);
  w.bind(native);
  w.load(offsetof(seccomp_data, nr));
  const Label x64 = w.label();
  w.jump_if_at_least(kX32SyscallBit, next, x64);
  w.ret(unknown);
  w.bind(x64);

  // The answer of a rule that needs no argument, in this filter.
  auto fixed = [&](Rule rule) -> std::optional<std::uint32_t> {
    switch (rule) {
      case Rule::NoSys:
        return unknown;
      case Rule::Allow:
        return allow;
      case Rule::Refuse:
        return refuse;
      case Rule::Pretend:
        return seccomp_errno(0);
      // Metadata that Landlock does not guard: the watch names it and
      // refuses it as the plain filter does.
      case Rule::Metadata:
        return watched ? notify : refuse;
      // Watched, opens that may write, create or truncate (a plain read
      // never waits for the watch) and every call that writes a name.
      case Rule::PathWrite:
        return watched ? notify : allow;
      case Rule::Open:
      case Rule::Openat:
        if (!watched) return allow;
        return std::nullopt;
      case Rule::Kill:
      case Rule::ThreadSignal:
        if (scoped) return allow;
        return std::nullopt;
      // A pidfd names no number the filter could compare.
      case Rule::PidfdSignal:
        return scoped ? allow : refuse;
      // Without internet sockets, connect can only aim a unix socket at an
      // address outside (a datagram pair's end at another program's socket).
      case Rule::Connect:
        return internet ? allow : no_socket;
      // Datagrams to an address: only where every internet socket works.
      case Rule::SendTo:
        if (spec.network == SandboxNetwork::Allow) return allow;
        return std::nullopt;
      // A message's address is out of the filter's reach; with TCP to some
      // ports only, a fast open (a connection made by the send) is refused.
      case Rule::SendMsg:
      case Rule::SendMmsg:
        if (spec.network != SandboxNetwork::Tcp) return allow;
        return std::nullopt;
      default:
        return std::nullopt;
    }
  };
  std::vector<Stretch> stretches;
  auto add = [&](std::uint32_t first, Rule rule) {
    Stretch s{first, fixed(rule), rule};
    if (!stretches.empty() && stretches.back().same_as(s)) return;
    stretches.push_back(s);
  };
  std::uint32_t expected = 0;
  for (const KnownCall& call : kKnownCalls) {
    if (call.nr != expected) add(expected, Rule::NoSys);
    add(call.nr, call.rule);
    expected = call.nr + 1U;
  }
  add(expected, Rule::NoSys);  // every number above the highest known
  std::vector<Label> code_of(static_cast<std::size_t>(Rule::Unshare) + 1);
  for (Label& l : code_of) l = w.label();
  emit_stretches(w, stretches, 0, stretches.size(), code_of);

  // The rules that read arguments in this filter: each code ends in a return
  // on every path. A rule with a fixed answer here has none.
  auto code = [&](Rule rule) {
    if (fixed(rule)) return false;
    w.bind(code_of[static_cast<std::size_t>(rule)]);
    return true;
  };
  // A signal whose target is argument `arg` goes through only to the
  // sandbox's first process or, with `group`, to its own group as well (0,
  // or its number negated); every other target is refused.
  auto signal_inside = [&](int arg, bool group) {
    const Label ok = w.label();
    w.load(arg_low(arg));
    if (group) {
      w.jump_if(0, ok, next);
      w.jump_if_self(spec.self, true, ok, next);
    }
    w.jump_if_self(spec.self, false, ok, next);
    w.ret(refuse);
    w.bind(ok);
    w.ret(allow);
  };

  // Goes to `zero` where all 64 bits of argument `arg` (a pointer) are 0, to
  // `other` where any is not.
  auto jump_if_null = [&](int arg, Label zero, Label other) {
    w.load(arg_low(arg));
    w.jump_if(0, next, other);
    w.load(arg_high(arg));
    w.jump_if(0, zero, other);
  };

  const std::uint32_t write_intent = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
  for (const auto& [rule, flags_arg] : {std::pair{Rule::Open, 1}, std::pair{Rule::Openat, 2}}) {
    if (!code(rule)) continue;
    const Label hand_over = w.label();
    w.load(arg_low(flags_arg));
    w.jump_if_any_bit(write_intent, hand_over, next);
    w.ret(allow);
    w.bind(hand_over);
    w.ret(notify);
  }

  // An internet socket ends the process at once (its parent sees SIGSYS, not
  // a program that retries until the time limit), fails, or works, as the
  // policy says; with TCP only, a stream socket of TCP works and every other
  // kind fails (Landlock, which holds its ports, sees TCP alone). Other
  // families fail with an error, as the C library's name service lookups
  // over a unix socket expect. Watched, the watch records it and ends the
  // process itself.
  if (code(Rule::Socket)) {
    const Label internet_socket = w.label();
    w.load(arg_low(0));
    w.jump_if(AF_INET, internet_socket, next);
    w.jump_if(AF_INET6, internet_socket, next);
    w.ret(no_socket);
    w.bind(internet_socket);
    switch (spec.network) {
      case SandboxNetwork::End:
        w.ret(watched ? notify : SECCOMP_RET_KILL_PROCESS);
        break;
      case SandboxNetwork::Refuse:
        w.ret(no_socket);
        break;
      case SandboxNetwork::Allow:
        w.ret(allow);
        break;
      case SandboxNetwork::Tcp: {
        const Label stream = w.label();
        const Label tcp = w.label();
        w.load(arg_low(1));
        w.keep_bits(kSocketKind);
        w.jump_if(SOCK_STREAM, stream, next);
        w.ret(no_socket);
        w.bind(stream);
        w.load(arg_low(2));
        w.jump_if(0, tcp, next);
        w.jump_if(IPPROTO_TCP, tcp, next);
        w.ret(no_socket);
        w.bind(tcp);
        w.ret(allow);
        break;
      }
    }
  }
  // socketpair only for local pairs that are connected for good: a stream
  // or a packet sequence. A datagram pair's end could be pointed at any
  // other program's socket by connect, sendto or sendmsg (unix sockets take
  // SOCK_RAW for a datagram).
  if (code(Rule::Socketpair)) {
    const Label local = w.label();
    const Label connected = w.label();
    w.load(arg_low(0));
    w.jump_if(AF_UNIX, local, next);
    w.ret(no_socket);
    w.bind(local);
    w.load(arg_low(1));
    w.keep_bits(kSocketKind);
    w.jump_if(SOCK_STREAM, connected, next);
    w.jump_if(SOCK_SEQPACKET, connected, next);
    w.ret(no_socket);
    w.bind(connected);
    w.ret(allow);
  }
  // sendto with an address (argument 4) fails; without one it is a write on
  // a connected socket.
  if (code(Rule::SendTo)) {
    const Label no_address = w.label();
    const Label deny = w.label();
    jump_if_null(4, no_address, deny);
    w.bind(deny);
    w.ret(no_socket);
    w.bind(no_address);
    w.ret(allow);
  }
  for (const auto& [rule, flags_arg] : {std::pair{Rule::SendMsg, 2}, std::pair{Rule::SendMmsg, 3}}) {
    if (!code(rule)) continue;
    const Label deny = w.label();
    w.load(arg_low(flags_arg));
    w.jump_if_any_bit(MSG_FASTOPEN, deny, next);
    w.ret(allow);
    w.bind(deny);
    w.ret(no_socket);
  }

  // Locks: the filter cannot tell which file a lock is for, so none is taken
  // and every one is reported taken. A reader that locks before it reads
  // (sqlite3) works on, and no lock of the command's holds anyone else back.
  // Leases would let it stall another process's open: refused. Without
  // scopes, SIGIO goes only where a signal may.
  if (code(Rule::Fcntl)) {
    const Label no_lock = w.label();
    const Label deny = w.label();
    const Label owner = w.label();
    w.load(arg_low(1));
    for (std::uint32_t cmd : {F_SETLK, F_SETLKW, F_OFD_SETLK, F_OFD_SETLKW}) w.jump_if(cmd, no_lock, next);
    w.jump_if(F_SETLEASE, deny, next);
    if (!scoped) {
      w.jump_if(F_SETOWN, owner, next);
      w.jump_if(F_SETOWN_EX, deny, next);
    }
    w.ret(allow);
    w.bind(no_lock);
    w.ret(seccomp_errno(0));
    w.bind(deny);
    w.ret(refuse);
    if (!scoped) {
      w.bind(owner);
      signal_inside(2, true);
    }
  }

  // Limits and priorities: its own (pid 0) only. Another process's limits may
  // still be read.
  if (code(Rule::Prlimit)) {
    const Label ok = w.label();
    const Label deny = w.label();
    w.load(arg_low(0));
    w.jump_if(0, ok, next);
    jump_if_null(2, ok, deny);
    w.bind(deny);
    w.ret(refuse);
    w.bind(ok);
    w.ret(allow);
  }
  // setpriority and ioprio_set: (which, who); who 0 is the caller or its
  // group, but with which = user it is every process of the user.
  for (const auto& [rule, user] :
       {std::pair{Rule::Setpriority, std::uint32_t{PRIO_USER}}, std::pair{Rule::IoprioSet, kIoprioWhoUser}}) {
    if (!code(rule)) continue;
    const Label deny = w.label();
    w.load(arg_low(1));
    w.jump_if(0, next, deny);
    w.load(arg_low(0));
    w.jump_if(user, deny, next);
    w.ret(allow);
    w.bind(deny);
    w.ret(refuse);
  }
  // Scheduling, memory placement and robust futexes of a process: its own.
  if (code(Rule::OwnPid)) {
    const Label self = w.label();
    w.load(arg_low(0));
    w.jump_if(0, self, next);
    w.ret(refuse);
    w.bind(self);
    w.ret(allow);
  }

  // ioctl: only those known to change nothing outside; inode flags and a
  // file's generation go to the watch, when there is one, which names them as
  // it names other metadata. The kernel reads the request as 32 bits, so the
  // low half is the whole request.
  if (code(Rule::Ioctl)) {
    const Label ok = w.label();
    const Label inode = w.label();
    w.load(arg_low(1));
    for (std::uint32_t request : kHarmlessIoctls) w.jump_if(request, ok, next);
    for (std::uint32_t request : kInodeIoctls) w.jump_if(request, inode, next);
    w.ret(refuse);
    w.bind(ok);
    w.ret(allow);
    w.bind(inode);
    w.ret(watched ? notify : refuse);
  }

  // Without Landlock's scopes, signals by number: kill to its own group or
  // first process, the others to the first process's threads only.
  if (code(Rule::Kill)) signal_inside(0, true);
  if (code(Rule::ThreadSignal)) signal_inside(0, false);

  // New namespaces: a process in one could join or make what the sandbox
  // does not see.
  for (const auto& [rule, flags] :
       {std::pair{Rule::Clone, kCloneNamespaces}, std::pair{Rule::Unshare, kUnshareNamespaces}}) {
    if (!code(rule)) continue;
    const Label deny = w.label();
    w.load(arg_low(0));
    w.jump_if_any_bit(flags, deny, next);
    w.ret(allow);
    w.bind(deny);
    w.ret(refuse);
  }
  BuiltFilter built;
  built.self_slots = w.self_slots();
  built.program = w.finish();
  return built;
}

}  // namespace

std::vector<SandboxBpfInstruction> sandbox_seccomp_filter(const SandboxFilterSpec& spec) {
  return build_sandbox_filter(spec).program;
}

std::expected<PreparedSandbox, std::string> PreparedSandbox::prepare(const SandboxPolicy& policy,
                                                                     const std::optional<std::string>& terminal) {
  const SandboxSupport support = sandbox_support();
  const bool whole = sandbox_usable(support);
  if (!whole && !policy.partial) {
    return std::unexpected("this kernel cannot sandbox a command (" + describe_sandbox_support(support) + ")");
  }
  const int abi = support.landlock_abi;
  PreparedSandbox prepared;
  std::vector<fs::path> writable{"/dev/null"};
  if (terminal) writable.emplace_back(*terminal);
  writable.insert(writable.end(), policy.writable.begin(), policy.writable.end());
  LandlockRulesetAttr attr;
  if (abi >= 1) {
    attr.handled_access_fs = handled_fs_rights(abi);
    std::size_t size = sizeof(std::uint64_t);
    if (abi >= 4 && policy.network != SandboxNetwork::Allow) {
      // Network rights handled: TCP bind fails, and so does connect but to
      // the ports the policy allows.
      attr.handled_access_net = kLandlockBindTcp | kLandlockConnectTcp;
      size = 2 * sizeof(std::uint64_t);
    }
    if (abi >= 6) {
      attr.scoped = kLandlockScopeAbstractUnix | kLandlockScopeSignal;
      size = sizeof attr;
    }
    prepared.ruleset_ = UniqueFd(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
    if (!prepared.ruleset_) return std::unexpected("Landlock ruleset: " + errno_text(errno));
    const int rs = prepared.ruleset_.get();
    if (auto r = add_path_rule(rs, "/", false, attr.handled_access_fs); !r) return std::unexpected(r.error());
    for (const auto& path : writable) {
      if (auto r = add_path_rule(rs, path, true, attr.handled_access_fs); !r) return std::unexpected(r.error());
    }
    if (attr.handled_access_net != 0 && policy.network == SandboxNetwork::Tcp) {
      for (std::uint16_t port : policy.tcp_ports) {
        LandlockNetPortAttr rule{kLandlockConnectTcp, port};
        if (::syscall(SYS_landlock_add_rule, rs, kLandlockRuleNetPort, &rule, 0) != 0) {
          return std::unexpected(fmt::format("Landlock rule for TCP port {}: {}", port, errno_text(errno)));
        }
      }
    }
  }
  if (!support.seccomp_filter) return prepared;
  SandboxFilterSpec spec{SandboxFilter::Plain, policy.network, support.scopes()};
  BuiltFilter plain = build_sandbox_filter(spec);
  prepared.filter_ = std::move(plain.program);
  prepared.self_slots_ = std::move(plain.self_slots);
  if (policy.watch && whole && support.user_notify) {
    // The child sends its filter's listener back through this pair; the
    // watch holds the parent's end from here on.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
      return std::unexpected("watch channel: " + errno_text(errno));
    }
    UniqueFd parent_end(pair[0]);
    UniqueFd child_end(pair[1]);
    // The watch's probe: the same write rights handled, none granted
    // anywhere, so its calls meet Landlock's refusal wherever the child's
    // would (outside the writable folders) and change nothing.
    LandlockRulesetAttr probe_attr;
    probe_attr.handled_access_fs = attr.handled_access_fs & ~kReadRights & ~kLandlockIoctlDev;
    UniqueFd probe(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &probe_attr, sizeof(std::uint64_t), 0)));
    if (policy.watch->begin(std::move(parent_end), writable, std::move(probe))) {
      prepared.watch_channel_ = std::move(child_end);
      spec.kind = SandboxFilter::Watched;
      BuiltFilter watched = build_sandbox_filter(spec);
      prepared.watched_filter_ = std::move(watched.program);
      prepared.watched_self_slots_ = std::move(watched.self_slots);
    }
  }
  return prepared;
}

const char* PreparedSandbox::apply_in_child() const noexcept {
  if (::syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1L, 0L, 0L, 0L) != 0) return "no_new_privs";
  if (ruleset_ && ::syscall(SYS_landlock_restrict_self, ruleset_.get(), 0) != 0) return "Landlock";
  // Capabilities: root, or a process given some, keeps none. Without the
  // bounding set an exec gives root no capability back; no_new_privs keeps
  // file capabilities from adding any.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  if (::syscall(SYS_capget, &header, caps) != 0) return "capabilities";
  ::syscall(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0L, 0L, 0L);
  const bool privileged = ::syscall(SYS_geteuid) == 0 || caps[0].permitted != 0 || caps[1].permitted != 0;
  if (privileged) {
    for (long cap = 0; cap < 64; ++cap) {
      if (::syscall(SYS_prctl, PR_CAPBSET_DROP, cap, 0L, 0L, 0L) != 0 && errno != EINVAL) return "capabilities";
    }
    __user_cap_data_struct none[2] = {};
    if (::syscall(SYS_capset, &header, none) != 0) return "capabilities";
  }
  // No core dumps: the filter ends a process that wants the network with
  // SIGSYS, which would otherwise dump it (into a folder it may not write, or
  // through the system's crash collector, which takes its time).
  const rlimit no_core{0, 0};
  if (::syscall(SYS_prlimit64, 0, RLIMIT_CORE, &no_core, nullptr) != 0) return "core limit";
  if (filter_.empty()) return nullptr;  // a partial sandbox on a kernel without seccomp
  // This process leads the sandbox's session and group: its number goes
  // where the filters compare with it (this copy of the memory is its own).
  const auto self = static_cast<pid_t>(::syscall(SYS_getpid));
  for (const SelfSlot& slot : self_slots_) filter_[slot.at].k = FilterWriter::self_value(self, slot.group);
  for (const SelfSlot& slot : watched_self_slots_) watched_filter_[slot.at].k = FilterWriter::self_value(self, slot.group);
  if (watch_channel_) {
    const int channel = watch_channel_.get();
    sock_fprog watched{static_cast<unsigned short>(watched_filter_.size()),
                       reinterpret_cast<sock_filter*>(watched_filter_.data())};
    const long listener =
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, static_cast<long>(SECCOMP_FILTER_FLAG_NEW_LISTENER), &watched);
    if (listener >= 0) {
      // The filter is in place: its listener goes to the watch, and nothing
      // of it stays here (a write by a path now waits for the watch).
      const char byte = 1;
      const int fd = static_cast<int>(listener);
      const bool sent = send_with_descriptor(channel, &byte, 1, fd);
      ::syscall(SYS_close, fd);
      ::syscall(SYS_close, channel);
      return sent ? nullptr : "seccomp watch";
    }
    // Another watcher's filter above this process takes no second one: the
    // plain filter, and the watch sees the channel close without a listener.
    if (errno != EBUSY) return "seccomp";
    ::syscall(SYS_close, channel);
  }
  sock_fprog program{static_cast<unsigned short>(filter_.size()), reinterpret_cast<sock_filter*>(filter_.data())};
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0L, &program) != 0) return "seccomp";
  return nullptr;
}

std::expected<SandboxScratch, std::string> SandboxScratch::create() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "kavio-sandbox-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("temporary folder in {}: {}", base.string(), errno_text(errno)));
  }
  return SandboxScratch(fs::path(pattern));
}

SandboxScratch::SandboxScratch(SandboxScratch&& other) noexcept : path_(std::exchange(other.path_, {})) {}

SandboxScratch& SandboxScratch::operator=(SandboxScratch&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) remove_scratch(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

SandboxScratch::~SandboxScratch() {
  if (!path_.empty()) remove_scratch(path_);
}

}  // namespace kavio
