// Test fixture: a fresh library context over a recording host with scripted adapters.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "NexoLib/NexoLib.h"
#include "NexoLib/NexoLibInternal.h"
#include "platform/DebugOutput.h"
#include "platform/Heap.h"

namespace nxtest {

// PCI instance id of a device of the maker (vendor 0x1F0C).
inline std::string MakerPciId(uint16_t device, int instance = 0) {
    char text[96];
    std::snprintf(text, sizeof text, "PCI\\VEN_1F0C&DEV_%04X&SUBSYS_00011F0C&REV_01\\4&1A2B3C4D&0&%04X", device,
                  instance);
    return text;
}

class LibTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ClearHeapFailures();
        plat::ClearDeviceCallFaults();
        ASSERT_EQ(NexoLibInit(), NEXOLIB_OK);
    }
    void TearDown() override {
        plat::ClearHeapFailures();
        plat::ClearDeviceCallFaults();
        NexoLibInit();   // releases what the test discovered
    }

    // Adds an adapter node of the maker with its scripted firmware.
    ScriptedAdapter& AddAdapter(uint16_t device = 0x0A40, const std::string& description = "Test adapter") {
        const int n = static_cast<int>(adapters_.size());
        const std::string path = "\\\\.\\Scsi" + std::to_string(n) + ":";
        adapters_.push_back(std::make_unique<ScriptedAdapter>());
        nodes_.push_back(host.AddAdapterNode(MakerPciId(device, n), path, description));
        host.SetHandler(path, adapters_.back()->Handler());
        paths_.push_back(path);
        return *adapters_.back();
    }
    const std::string& PathOf(size_t i) const { return paths_[i]; }
    plat::DEVINST NodeOf(size_t i) const { return nodes_[i]; }

    // An OS device node under adapter `adapter` with an interface of each class given
    // (all at one path, answered by the returned device).
    ScriptedDevice& AddOsDevice(const std::string& instanceId, const std::vector<plat::Guid>& classes,
                                size_t adapter = 0, const std::string& friendlyName = "",
                                const std::string& description = "") {
        const std::string path = "\\\\?\\scsi#dev" + std::to_string(devices_.size()) + "#{iface}";
        std::vector<FakeHost::Interface> interfaces;
        for (const auto& g : classes) interfaces.push_back({g, path});
        deviceNodes_.push_back(host.AddChildNode(nodes_[adapter], instanceId, interfaces, friendlyName, description));
        devices_.push_back(std::make_unique<ScriptedDevice>());
        host.SetHandler(path, devices_.back()->Handler());
        return *devices_.back();
    }
    plat::DEVINST DeviceNodeOf(size_t i) const { return deviceNodes_[i]; }

    uint32_t Discover(uint32_t flags = 0, int expect = NEXOLIB_OK) {
        uint32_t count = 0xFFFF;
        EXPECT_EQ(NexoLibGetAdapterCount(&count, flags), expect);
        return count;
    }
    uint32_t AdapterId(uint32_t index) {
        uint8_t record[600] = {};
        uint32_t length = sizeof record;
        EXPECT_EQ(NexoLibGetAdapterInfo(index, nullptr, record, &length), NEXOLIB_OK);
        return Le32(record);
    }
    // The miniport calls recorded since the last Clear.
    std::vector<IoctlCall> Miniport() const {
        std::vector<IoctlCall> v;
        for (auto& c : host.calls)
            if (c.code == plat::IOCTL_SCSI_MINIPORT) v.push_back(c);
        return v;
    }

    FakeHost host;
    plat::DebugOutputCapture debug;
    std::vector<std::unique_ptr<ScriptedAdapter>> adapters_;
    std::vector<std::string> paths_;
    std::vector<plat::DEVINST> nodes_;
    std::vector<std::unique_ptr<ScriptedDevice>> devices_;
    std::vector<plat::DEVINST> deviceNodes_;
};

// An extended configuration page of n bytes whose bytes are their offsets.
inline std::vector<uint8_t> PatternPage(size_t n, uint8_t salt = 0) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i + salt);
    return p;
}

}  // namespace nxtest
