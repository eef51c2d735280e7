/*
 * Stands in for the user: each box or folder chooser is appended to m_calls in call order, then
 * passed to the hook if one is set. The folder chooser also takes its answer from the front of the
 * queued answers, so answers are used in the order they were queued.
 */
#include "tests/support/scripted_prompts.h"

namespace velmora::test {

QStringList ScriptedPrompts::texts(Kind kind) const
{
    QStringList r;
    for (const Call& c : m_calls) {
        if (c.kind == kind)
            r.append(c.texto);
    }
    return r;
}

void ScriptedPrompts::record(Kind kind, QWidget* owner, const QString& titulo, const QString& texto)
{
    // hadOwner keeps whether an owner was passed, because the QPointer becomes null once that
    // widget is destroyed.
    m_calls.append(Call{kind, owner, owner != nullptr, titulo, texto});
    // The hook sees the entry just stored, at the moment the box would be on screen.
    if (m_hook)
        m_hook(m_calls.last());
}

void ScriptedPrompts::informacion(QWidget* owner, const QString& titulo, const QString& texto)
{
    record(Kind::Informacion, owner, titulo, texto);
}

void ScriptedPrompts::advertencia(QWidget* owner, const QString& titulo, const QString& texto)
{
    record(Kind::Advertencia, owner, titulo, texto);
}

void ScriptedPrompts::error(QWidget* owner, const QString& titulo, const QString& texto)
{
    record(Kind::Error, owner, titulo, texto);
}

std::optional<QString> ScriptedPrompts::elegir_carpeta(QWidget* owner, const QString& titulo)
{
    record(Kind::Carpeta, owner, titulo, QString());
    // With nothing queued the chooser counts as cancelled; a queued empty answer cancels too.
    if (m_folders.isEmpty())
        return std::nullopt;
    return m_folders.takeFirst();
}

} // namespace velmora::test
