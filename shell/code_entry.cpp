#include "shell/code_entry.h"

#include <QSignalBlocker>
#include <QValidator>

namespace velmora {

namespace {

// Typed and pasted edits: the line edit asks before it changes anything and drops the whole
// edit on Invalid.
class ValidadorTexto final : public QValidator
{
public:
    ValidadorTexto(EntradaCodigo::Comprobacion comprobacion, QObject* parent)
        : QValidator(parent), m_comprobacion(std::move(comprobacion))
    {}

    State validate(QString& texto, int&) const override
    {
        return m_comprobacion(texto) ? Acceptable : Invalid;
    }

private:
    EntradaCodigo::Comprobacion m_comprobacion;
};

} // namespace

EntradaCodigo::EntradaCodigo(Comprobacion comprobacion, QWidget* parent)
    : QLineEdit(parent), m_comprobacion(std::move(comprobacion))
{
    setValidator(new ValidadorTexto(m_comprobacion, this));
    // setText() and clear() bypass the validator: undo such a change right after it.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& texto) {
        if (m_comprobacion(texto)) {
            m_ultimo_valido = texto;
            return;
        }
        const QSignalBlocker bloqueo(this);
        setText(m_ultimo_valido);
    });
}

} // namespace velmora
