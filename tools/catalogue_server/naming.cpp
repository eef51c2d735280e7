#include "tools/catalogue_server/naming.h"

#include <QStringList>

#include <array>

namespace velmora::catalogue {

namespace {

bool is_ascii_letter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool is_ascii_digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool all_digits(QStringView text, qsizetype least, qsizetype most)
{
    if (text.size() < least || text.size() > most)
        return false;
    for (QChar c : text) {
        if (!is_ascii_digit(c))
            return false;
    }
    return true;
}

// The categories the program knows; other words are served as written.
constexpr std::array<const char16_t*, 7> KNOWN_CATEGORIES = {u"BG",  u"COV", u"COV2", u"ICO",
                                                             u"LAB", u"LGO", u"SCR"};

bool is_category(QStringView text)
{
    if (text.isEmpty() || text.size() > 64 || !text.front().isLetter())
        return false;
    for (QChar c : text) {
        if (!c.isLetterOrNumber() && c != u' ' && c != u'-')
            return false;
    }
    return true;
}

// The extension of a picture's name, lower-cased; empty when it is not a picture's.
QString picture_extension(QStringView name, qsizetype* dot)
{
    *dot = name.lastIndexOf(u'.');
    if (*dot <= 0)
        return {};
    const QString extension = name.mid(*dot + 1).toString().toLower();
    return content_type_for(name).isEmpty() ? QString() : extension;
}

} // namespace

QByteArray content_type_for(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    const QStringView suffix = name.mid(dot + 1);
    const auto is = [&](const char* text) {
        return suffix.compare(QLatin1String(text), Qt::CaseInsensitive) == 0;
    };
    if (is("jpg") || is("jpeg"))
        return "image/jpeg";
    if (is("png"))
        return "image/png";
    if (is("webp"))
        return "image/webp";
    if (is("gif"))
        return "image/gif";
    if (is("bmp"))
        return "image/bmp";
    return {};
}

QString code_spelled_by(QStringView text)
{
    // Four letters, '_', the digits, '.', two digits: SLUS_200.62, DOOM_123.45, SLUS_2006.23.
    const qsizetype n = text.size();
    if (n < 9 || n > 14 || text[4] != u'_' || text[n - 3] != u'.')
        return {};
    for (qsizetype i = 0; i < 4; ++i) {
        if (!is_ascii_letter(text[i]))
            return {};
    }
    if (!all_digits(text.mid(5, n - 8), 1, 6) || !all_digits(text.mid(n - 2), 2, 2))
        return {};
    return text.toString().toUpper();
}

std::optional<ArtName> parse_art_name(QStringView name)
{
    qsizetype dot = 0;
    ArtName parts;
    parts.extension = picture_extension(name, &dot);
    if (parts.extension.isEmpty())
        return std::nullopt;
    const QStringView base = name.left(dot);
    // The code holds the first underscore; the category follows the second.
    const qsizetype second = base.indexOf(u'_', 5);
    if (second < 0)
        return std::nullopt;
    parts.code = code_spelled_by(base.left(second));
    if (parts.code.isEmpty())
        return std::nullopt;
    QStringView category = base.mid(second + 1);
    const qsizetype third = category.indexOf(u'_');
    if (third >= 0) {
        const QStringView number = category.mid(third + 1);
        if (!all_digits(number, 1, 4))
            return std::nullopt;
        parts.number = number.toString();
        category = category.left(third);
    }
    if (!is_category(category))
        return std::nullopt;
    parts.category = category.toString();
    for (const char16_t* known : KNOWN_CATEGORIES) {
        if (category.compare(QStringView(known), Qt::CaseInsensitive) == 0)
            parts.category = QString::fromUtf16(known);
    }
    return parts;
}

QString served_name(const ArtName& parts)
{
    QString name = parts.code + u'_' + parts.category;
    if (!parts.number.isEmpty())
        name += u'_' + parts.number;
    return name + u'.' + parts.extension;
}

QString dashed_cover_name(const QString& code, int order, const QString& extension)
{
    QString name = code + QStringLiteral("_COV");
    if (order > 0)
        name += QStringLiteral("_%1").arg(order, 2, 10, QLatin1Char('0'));
    return name + extension;
}

std::optional<NamedFile> name_file(const QString& file_name, const QString& folder_name)
{
    if (const std::optional<ArtName> parts = parse_art_name(file_name)) {
        const QString served = served_name(*parts);
        return NamedFile{Rule::PerGame, parts->code, served.mid(parts->code.size())};
    }
    qsizetype dot = 0;
    const QString extension = picture_extension(file_name, &dot);
    if (extension.isEmpty())
        return std::nullopt;
    const QStringView base = QStringView(file_name).left(dot);

    // AAAA-NNNNN: a cover by its dashed serial.
    if (base.size() == 10 && base[4] == u'-' && all_digits(base.mid(5), 5, 5)) {
        bool letters = true;
        for (qsizetype i = 0; i < 4; ++i)
            letters = letters && is_ascii_letter(base[i]);
        if (letters) {
            const QString code = base.left(4).toString().toUpper() + u'_' +
                                 base.mid(5, 3).toString() + u'.' + base.mid(8).toString();
            return NamedFile{Rule::DashedSerial, code, u'.' + extension};
        }
    }

    // The OSDXMB names, inside a folder named by its game's code.
    const QString code = code_spelled_by(folder_name);
    if (code.isEmpty())
        return std::nullopt;
    const QString upper = base.toString().toUpper();
    QString category;
    if (upper == u"ICON0")
        category = QStringLiteral("_ICO");
    else if (upper == u"PIC1")
        category = QStringLiteral("_BG");
    else if (upper == u"PIC2")
        category = QStringLiteral("_LGO");
    else if (upper.startsWith(u"PIC2_") && all_digits(QStringView(upper).mid(5), 1, 4))
        category = QStringLiteral("_LGO") + upper.mid(4);
    else
        return std::nullopt;
    return NamedFile{Rule::Osdxmb, code, category + u'.' + extension};
}

} // namespace velmora::catalogue
