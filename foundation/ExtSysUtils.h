#pragma once
// Guarded formatting and system error texts.
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>

// Base of the suite's own exception classes; carries a user-readable message.
class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message)
        : std::runtime_error(message.toStdString())
        , FMessage(message)
    {
    }
    const QString& Message() const { return FMessage; }

private:
    QString FMessage;
};

// A pattern whose arguments do not fit (wrong kind, too few, a bad specifier).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A file that could not be written (the settings files' write error).
class EWriteError : public Exception {
public:
    using Exception::Exception;
};

// The message of any exception: Message() of the suite's own, else what().
QString ExceptionMessage(const std::exception& E);

// One argument of a format pattern. Integers, floating-point numbers, strings,
// characters and pointers; the specifier decides which kinds fit.
class FmtArg {
public:
    enum Kind { fkInt, fkUInt, fkFloat, fkString, fkPointer };

    FmtArg(int v)
        : FKind(fkInt)
        , FInt(v)
    {
    }
    FmtArg(long v)
        : FKind(fkInt)
        , FInt(v)
    {
    }
    FmtArg(long long v)
        : FKind(fkInt)
        , FInt(v)
    {
    }
    FmtArg(unsigned v)
        : FKind(fkUInt)
        , FUInt(v)
    {
    }
    FmtArg(unsigned long v)
        : FKind(fkUInt)
        , FUInt(v)
    {
    }
    FmtArg(unsigned long long v)
        : FKind(fkUInt)
        , FUInt(v)
    {
    }
    FmtArg(double v)
        : FKind(fkFloat)
        , FFloat(v)
    {
    }
    FmtArg(const QString& v)
        : FKind(fkString)
        , FString(v)
    {
    }
    FmtArg(const char* v)
        : FKind(fkString)
        , FString(QString::fromUtf8(v))
    {
    }
    FmtArg(QChar v)
        : FKind(fkString)
        , FString(v)
    {
    }
    FmtArg(const void* v)
        : FKind(fkPointer)
        , FUInt(reinterpret_cast<std::uintptr_t>(v))
    {
    }
    FmtArg(bool) = delete;

    Kind kind() const { return FKind; }
    long long asInt() const { return FInt; }
    unsigned long long asUInt() const { return FUInt; }
    double asFloat() const { return FFloat; }
    const QString& asString() const { return FString; }

private:
    Kind FKind;
    long long FInt = 0;
    unsigned long long FUInt = 0;
    double FFloat = 0;
    QString FString;
};

using FmtArgs = std::initializer_list<FmtArg>;

// Formats Pattern with the suite's specifiers:
//   "%" ["index" ":"] ["-"] [width] ["." precision] type
// with type d, u, x (integers; precision = least digits), e, f, g, n, m
// (floating point; n and m with thousands separators), s (string or
// character; precision = most characters), p (pointer); "*" takes width,
// precision or index from the arguments; "%%" is a percent sign.
// Raises EConvertError when the arguments do not fit.
QString Format(const QString& Pattern, FmtArgs Args = {});

// Format that never raises: a pattern that does not fit gives the translated
// "Format error: " followed by the unformatted pattern.
QString TryFormat(const QString& Pattern, FmtArgs Args = {});

// The error text of a system error number (errno) with the number appended
// as " (0x%.8x)"; the translated "Error code" and " = 0x%.8x" when the system
// has no text for it (any number it does not know, negative ones included).
// The number is printed as the eight hexadecimal digits of its 32-bit pattern.
QString SystemErrorMessage(int Code);
