// lvprogrammainprobe: a program built on RunProgramMain whose form's check
// does what the first parameter says:
//   status:N   the work is done, the program ends with N
//   throw      an exception of the standard library reaches the main block
//   nomemory   an allocation fails
//   window     the form is to be shown (closes at once when it is shown)
#include "ProgramMain.h"

#include <QTimer>
#include <QWidget>

#include <new>
#include <optional>
#include <stdexcept>

namespace {

class TProbeForm : public QWidget {
public:
    explicit TProbeForm(const QStringList& Params)
        : FWhat(Params.value(0))
    {
    }

    std::optional<int> Check()
    {
        if (FWhat.startsWith(QLatin1String("status:")))
            return FWhat.mid(7).toInt();
        if (FWhat == QLatin1String("throw"))
            throw std::runtime_error("probe failure");
        if (FWhat == QLatin1String("nomemory"))
            throw std::bad_alloc();
        QTimer::singleShot(0, this, [this] { close(); });
        return std::nullopt;
    }

private:
    QString FWhat;
};

} // namespace

int main(int argc, char** argv)
{
    return RunProgramMain<TProbeForm>(argc, argv, QStringLiteral("lvprogrammainprobe"), &TProbeForm::Check);
}
