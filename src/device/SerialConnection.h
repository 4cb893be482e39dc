// The serial console link: pokes and peeks of the console's register bridge.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/SerialPort.h"
#include "src/device/CIOConnection.h"

class SerialConnection : public CIOConnection {
public:
    // ui shows the port's failure boxes (may be null); port defaults to a real serial port.
    SerialConnection(const std::string& portName, kx::UserInterface* ui,
                     std::unique_ptr<plat::SerialPort> port = nullptr);
    ~SerialConnection() override;

    void SetAdapterHandle(const uint32_t*) override {}
    void SetSasAddress(const uint8_t*) override {}
    // 0, or -1 when a transaction never saw the console's prompt. The console gives all
    // ones, and no error, for a bus read that got no answer: a value of all ones is read
    // once more (where a read takes nothing away) and taken when the second read gives it
    // too; a second read that gives another value got an answer, and that value is taken.
    // A bus that stops answering for good gives all ones twice for every read: of the
    // values read twice as all ones in a row, each 64th is taken only once the reset
    // vector (never all ones) reads right, else the read fails, and so does every such
    // read after it until the reset vector reads right again or a read gives another value.
    int ReadDword(uint32_t address, uint32_t* value) override;
    int WriteDword(uint32_t address, uint32_t value) override;
    int ReadByte(uint32_t address, uint8_t* value) override;
    int WriteByte(uint32_t address, uint8_t value) override;
    int Open() override;
    void Close() override;
    // The run of all-ones values and a failed reset-vector read.
    void ForgetEarlierReads() override { Answered(); }

    // The two console transactions; false when no reply was found after the resends. A
    // transaction begins only once no reply owed to an earlier send can still come (see
    // Transaction), so that the reply it takes is its own.
    bool PokeRegister(uint8_t reg, uint8_t value);
    uint8_t PeekRegister(uint8_t reg);

    std::string PortName;
    bool IsOpen = false;
    bool ReadFailed = false;
    uint32_t BytesTransferred = 0;

private:
    // What the line brought: nothing yet, a reply with its byte, or a reply that is not one.
    enum class Arrival { None, Reply, BadReply };
    // reportLine: a failed read of the line before the send is logged with the port's text.
    bool Transaction(const char* command, size_t length, uint8_t* byte, bool reportLine);
    bool ClearLine();
    bool ReadAway();
    Arrival NextArrival(uint8_t* byte);
    Arrival Take(char c, uint8_t* byte);
    int PeekData(uint32_t* value);   // the data registers 7..4 as a dword
    bool BusAnswers();     // the reset vector reads right
    bool AllOnesTaken();   // a value read twice as all ones may be taken
    void Answered();       // a read gave another value
    bool SetAddress(uint32_t address);
    bool Strobe();
    void SendCommand(const char* command, size_t length);
    void AppendLog(const std::string& text);
    void ShowError(const std::string& text);

    kx::UserInterface* ui_;
    std::unique_ptr<plat::SerialPort> port_;
    int allOnesRun_ = 0;       // values read twice as all ones since the last check
    bool busSilent_ = false;   // the last reset-vector read failed
    // Every send is owed one reply; the replies come in the order of the sends.
    uint32_t owed_ = 0;           // replies owed that have not come
    uint64_t lastSendMs_ = 0;     // the latest send
    bool inReply_ = false;        // after a reply's "=", before its prompt
    std::string replyText_;       // what came after the "="
};
