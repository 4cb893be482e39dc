// The platform's device enumeration, device handles, heap and debugger output.
#include <gtest/gtest.h>

#include <cstring>

#include "FakeHost.h"
#include "platform/DebugOutput.h"
#include "platform/Heap.h"

using namespace nxtest;

namespace {

// Exercises the platform layer directly: the process heap with exact block sizes and injected
// allocation failures, nested debug-output captures, device handles and DeviceIoControl, and
// SetupDi and CM enumeration. A FakeHost acts as the device backend, registering adapter nodes and
// per-path ioctl handlers, and with none set the platform behaves as a system without devices.
// Failures are checked through both the return value and GetLastError. Handle and heap counts show
// that every open and allocation is balanced.
TEST(PlatformHeap, ExactSizesZeroFillAndInjectedFailures) {
    plat::ClearHeapFailures();
    plat::HeapHandle heap = plat::GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    // These baselines let the test check only its own blocks.
    const size_t blocks = plat::HeapBlocksInUse();
    const size_t bytes = plat::HeapBytesInUse();
    void* a = plat::HeapAlloc(heap, plat::HEAP_ZERO_MEMORY, 13);
    ASSERT_NE(a, nullptr);
    // HeapSize reports the exact size asked for, and HEAP_ZERO_MEMORY clears the block's last byte
    // as well.
    EXPECT_EQ(plat::HeapSize(heap, 0, a), 13u);
    EXPECT_EQ(static_cast<uint8_t*>(a)[12], 0);
    EXPECT_EQ(plat::HeapBytesInUse(), bytes + 13);

    plat::FailHeapAllocation(1, 2);   // the 2nd and 3rd next fail
    void* b = plat::HeapAlloc(heap, 0, 4);
    // b is the allocation skipped, so it succeeds; the two after it fail and the fourth succeeds
    // again.
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(plat::HeapAlloc(heap, 0, 4), nullptr);
    EXPECT_EQ(plat::HeapAlloc(heap, 0, 4), nullptr);
    void* c = plat::HeapAlloc(heap, 0, 4);
    EXPECT_NE(c, nullptr);

    // Freeing null succeeds.
    EXPECT_TRUE(plat::HeapFree(heap, 0, nullptr));
    EXPECT_TRUE(plat::HeapFree(heap, 0, a));
    EXPECT_FALSE(plat::HeapFree(heap, 0, a));   // no longer live
    // A freed block has no size.
    EXPECT_EQ(plat::HeapSize(heap, 0, a), plat::HEAP_SIZE_FAILED);
    plat::HeapFree(heap, 0, b);
    plat::HeapFree(heap, 0, c);
    EXPECT_EQ(plat::HeapBlocksInUse(), blocks);

    plat::SetProcessHeapUnavailable(true);
    EXPECT_EQ(plat::GetProcessHeap(), nullptr);
    // ClearHeapFailures also ends the heap being unavailable.
    plat::ClearHeapFailures();
    EXPECT_NE(plat::GetProcessHeap(), nullptr);
}

TEST(PlatformDebugOutput, CaptureNestsAndRestores) {
    plat::OutputDebugString("dropped");   // no sink: goes nowhere
    plat::DebugOutputCapture outer;
    {
        plat::DebugOutputCapture inner;
        plat::OutputDebugString("inner");
        EXPECT_EQ(inner.Text(), "inner");
    }
    plat::OutputDebugString("outer");
    // After the inner capture ends the outer one receives writes again, and it never saw the inner
    // capture's text.
    EXPECT_EQ(outer.Writes(), std::vector<std::string>{"outer"});
}

TEST(PlatformDeviceIo, NoBackendHasNoDevices) {
    plat::SetDeviceSystemBackend(nullptr);
    // Without a backend no path opens and the error is ERROR_FILE_NOT_FOUND, while a class query
    // still yields a set, an empty one.
    EXPECT_EQ(plat::CreateFile("\\\\.\\Scsi0:", plat::GENERIC_READ, 0, plat::OPEN_EXISTING),
              plat::INVALID_DEVICE_HANDLE);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);
    plat::HDEVINFO set = plat::SetupDiGetClassDevs(&plat::GUID_DEVCLASS_SCSIADAPTER, nullptr, plat::DIGCF_PRESENT);
    ASSERT_NE(set, nullptr);
    plat::SP_DEVINFO_DATA info;
    EXPECT_FALSE(plat::SetupDiEnumDeviceInfo(set, 0, &info));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(plat::SetupDiDestroyDeviceInfoList(set));
    // A set can be destroyed only once.
    EXPECT_FALSE(plat::SetupDiDestroyDeviceInfoList(set));
    plat::DEVINST child = 7;
    EXPECT_EQ(plat::CM_Get_Child(&child, 1, 0), plat::CR_NO_SUCH_DEVNODE);
    // The child is zeroed on failure, though it started at 7.
    EXPECT_EQ(child, 0u);
}

TEST(PlatformDeviceIo, IoctlGetsACopyOfItsInputAndBoundedOutput) {
    FakeHost host;
    host.AddAdapterNode("PCI\\VEN_1F0C&DEV_0A40\\1", "\\\\.\\Scsi0:");
    std::vector<uint8_t> seen;
    host.SetHandler("\\\\.\\Scsi0:", [&](const IoctlCall& c, uint8_t* out, uint32_t n, uint32_t& r) {
        std::memset(out, 0xAA, n);   // writing the output first must not change the input
        seen = c.in;
        r = n + 100;                 // a backend that over-reports
        return 0u;
    });
    plat::DeviceHandle h = plat::CreateFile("\\\\.\\SCSI0:", plat::GENERIC_READ | plat::GENERIC_WRITE,
                                            plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, plat::OPEN_EXISTING);
    // Paths are the backend's to compare; the fake compares exactly.
    EXPECT_EQ(h, plat::INVALID_DEVICE_HANDLE);
    h = plat::CreateFile("\\\\.\\Scsi0:", plat::GENERIC_READ | plat::GENERIC_WRITE,
                         plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, plat::OPEN_EXISTING);
    ASSERT_NE(h, plat::INVALID_DEVICE_HANDLE);
    EXPECT_EQ(plat::OpenDeviceHandleCount(), 1u);
    // One buffer serves as input and output, so the handler's memset would overwrite the input
    // unless it was copied first.
    uint8_t buf[16];
    for (int i = 0; i < 16; ++i) buf[i] = uint8_t(i);
    uint32_t returned = 0;
    ASSERT_TRUE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_MINIPORT, buf, 16, buf, 16, &returned));
    EXPECT_EQ(seen[15], 15);
    EXPECT_EQ(buf[0], 0xAA);
    // returned is clipped to the 16-byte output, though the handler reported 116.
    EXPECT_EQ(returned, 16u);

    plat::FailNextDeviceCall(plat::DeviceCall::DeviceIoControl, plat::ERROR_DEV_NOT_EXIST);
    // The injected fault fails the next call and sets its error.
    EXPECT_FALSE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_MINIPORT, buf, 16, buf, 16, &returned));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_DEV_NOT_EXIST);
    EXPECT_TRUE(plat::CloseHandle(h));
    // A handle closes once, and afterwards ioctls on it fail with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(plat::CloseHandle(h));
    EXPECT_FALSE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_MINIPORT, buf, 16, buf, 16, &returned));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
    EXPECT_EQ(plat::OpenDeviceHandleCount(), 0u);
}

TEST(PlatformDeviceEnum, InterfaceSetsDetailsAndProperties) {
    FakeHost host;
    const plat::DEVINST a = host.AddAdapterNode("PCI\\VEN_1F0C&DEV_0A40\\1", "\\\\.\\Scsi0:", "First");
    // A second port path gives the first node two interfaces, three in all across two nodes.
    host.FindNode(a)->portPaths.push_back("\\\\.\\Scsi0:b");
    // This is a 40-character text that needs 41 bytes with its terminator in the property query
    // below.
    host.AddAdapterNode("PCI\\VEN_1F0C&DEV_0A41\\2", "\\\\.\\Scsi1:", std::string(40, 'x'));

    plat::HDEVINFO set = plat::SetupDiGetClassDevs(&plat::GUID_DEVINTERFACE_STORAGEPORT, nullptr,
                                                   plat::DIGCF_PRESENT | plat::DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, nullptr);
    plat::SP_DEVINFO_DATA info;
    ASSERT_TRUE(plat::SetupDiEnumDeviceInfo(set, 0, &info));
    EXPECT_EQ(info.DevInst, a);
    EXPECT_TRUE(plat::SetupDiEnumDeviceInfo(set, 1, &info));
    EXPECT_FALSE(plat::SetupDiEnumDeviceInfo(set, 2, &info));   // two nodes, three interfaces

    plat::SP_DEVICE_INTERFACE_DATA iface;
    // Interface index 1 is the first node's second path.
    ASSERT_TRUE(plat::SetupDiEnumDeviceInterfaces(set, nullptr, &plat::GUID_DEVINTERFACE_STORAGEPORT, 1, &iface));
    uint32_t need = 0;
    EXPECT_FALSE(plat::SetupDiGetDeviceInterfaceDetail(set, &iface, nullptr, 0, &need, nullptr));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
    // The size asked for counts the terminator.
    EXPECT_EQ(need, std::strlen("\\\\.\\Scsi0:b") + 1);
    std::vector<char> path(need);
    plat::SP_DEVINFO_DATA owner;
    ASSERT_TRUE(plat::SetupDiGetDeviceInterfaceDetail(set, &iface, path.data(), need, nullptr, &owner));
    EXPECT_STREQ(path.data(), "\\\\.\\Scsi0:b");
    EXPECT_EQ(owner.DevInst, a);
    // Restricted to the second node, which has one interface, index 1 is past the end.
    EXPECT_FALSE(plat::SetupDiEnumDeviceInterfaces(set, &info, &plat::GUID_DEVINTERFACE_STORAGEPORT, 1, &iface));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_NO_MORE_ITEMS);
    // Only the storage port class was asked for, so no disk interface is there.
    EXPECT_FALSE(plat::SetupDiEnumDeviceInterfaces(set, nullptr, &plat::GUID_DEVINTERFACE_DISK, 0, &iface));

    uint8_t text[16];
    uint32_t type = 0;
    need = 0;
    EXPECT_FALSE(plat::SetupDiGetDeviceRegistryProperty(set, &info, plat::SPDRP_DEVICEDESC, &type, text,
                                                        sizeof text, &need));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(need, 41u);
    // The friendly-name query on the same node fails with ERROR_INVALID_DATA instead of asking for
    // a size.
    EXPECT_FALSE(plat::SetupDiGetDeviceRegistryProperty(set, &info, plat::SPDRP_FRIENDLYNAME, &type, text,
                                                        sizeof text, &need));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_DATA);
    EXPECT_TRUE(plat::SetupDiDestroyDeviceInfoList(set));

    // Filtered by instance id, letter case ignored.
    set = plat::SetupDiGetClassDevs(&plat::GUID_DEVINTERFACE_STORAGEPORT, "pci\\ven_1f0c&dev_0a41\\2",
                                    plat::DIGCF_PRESENT | plat::DIGCF_DEVICEINTERFACE);
    // The lower-case instance id still selects the second adapter, and only its one interface.
    ASSERT_TRUE(plat::SetupDiEnumDeviceInterfaces(set, nullptr, &plat::GUID_DEVINTERFACE_STORAGEPORT, 0, &iface));
    EXPECT_FALSE(plat::SetupDiEnumDeviceInterfaces(set, nullptr, &plat::GUID_DEVINTERFACE_STORAGEPORT, 1, &iface));
    plat::SetupDiDestroyDeviceInfoList(set);

    char id[8];
    EXPECT_EQ(plat::CM_Get_Device_ID(a, id, sizeof id, 0), plat::CR_BUFFER_SMALL);
    // With skip 1 the next call succeeds, the one after fails, and later calls succeed again.
    plat::FailNextDeviceCall(plat::DeviceCall::CM_Get_Device_ID, plat::CR_FAILURE, 1);
    char full[64];
    EXPECT_EQ(plat::CM_Get_Device_ID(a, full, sizeof full, 0), plat::CR_SUCCESS);
    EXPECT_EQ(plat::CM_Get_Device_ID(a, full, sizeof full, 0), plat::CR_FAILURE);
    EXPECT_EQ(plat::CM_Get_Device_ID(a, full, sizeof full, 0), plat::CR_SUCCESS);
    EXPECT_STREQ(full, "PCI\\VEN_1F0C&DEV_0A40\\1");
}

}  // namespace
