#pragma once
// What the fuzz targets share: the fuzzed bytes as a file in a private
// folder of the process, a second folder for what a worker restores, and the
// password the encrypted seeds were made with.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

class TEncryption;

// Writes Data to the file Name in the process's private folder; its path.
QString FuzzFile(const std::uint8_t* Data, std::size_t Size, const QString& Name);
// An empty folder for a worker's output (emptied on every call).
QString FuzzOutputFolder();
// "fuzz", the password of the encrypted seeds.
QByteArray FuzzPassword();
// A decryption object for FuzzPassword, made once.
TEncryption& FuzzDecryption();
