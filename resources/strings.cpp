// The Finnish string table of the module. Letters outside ASCII are written as
// Windows-1252 byte escapes (\xE4 = ä, \xF6 = ö, \xC4 = Ä, \xD6 = Ö, \xE5 = å), so the
// bytes in the binary are exactly the bytes LoadStringA hands out, whatever the
// encoding of this file or the compiler's execution character set.
#include "resources/strings.h"

namespace resources {
namespace {

constexpr win32::StringResource kTable[] = {
    {kFormatDescription, "Norvex Planora Tapaamiset"},
    {kFieldSubject, "Aihe"},
    {kFieldStartDate, "Aloitusp\xE4iv\xE4m\xE4\xE4r\xE4"},
    {kFieldStartTime, "Aloitusaika"},
    {kFieldEndDate, "P\xE4\xE4ttymisp\xE4iv\xE4"},
    {kFieldEndTime, "P\xE4\xE4ttymisaika"},
    {kFieldAllDay, "Koko p\xE4iv\xE4n kest\xE4v\xE4 tapahtuma"},
    {kFieldLocation, "Sijainti"},
    {kFieldDescription, "Kuvaus"},
    {kFieldReminderDate, "Muistutusp\xE4iv\xE4m\xE4\xE4r\xE4"},
    {kFieldReminderTime, "Muistutusaika"},
    {kFieldReminderSwitch, "Muistutus k\xE4yt\xF6ss\xE4 tai poissa k\xE4yt\xF6st\xE4"},
    {kFieldPriority, "Prioriteetti"},
    {kFieldShowTimeAs, "N\xE4yt\xE4 aika muodossa"},
    {kFieldCategories, "Luokat"},
    {kFieldPrivate, "Yksityinen"},
    {kFieldMileage, "Matka"},
    {kFieldBilling, "Laskutustiedot"},
    {kFieldRequiredAttendees, "pakolliset osallistujat"},
    {kFieldRequiredAttendeeIds, "Pakollisten osallistujien EntryId-tunnukset"},
    {kFieldOptionalAttendees, "valinnaiset osallistujat"},
    {kFieldOptionalAttendeeIds, "Valinnaisten osallistujien EntryId-tunnukset"},
    {kFieldResources, "Kokousresurssit"},
    {kFieldResourceIds, "Kokousresurssien EntryId-tunnukset"},
    {kFieldOrganiser, "Kokouksen j\xE4rjest\xE4j\xE4"},
    {kFieldOrganiserIds, "Kokouksen j\xE4rjest\xE4jien EntryId-tunnukset"},
    {kFieldRequiredAttendeeState, "Pakollisen osallistujan tila"},
    {kFieldOptionalAttendeeState, "Valinnaisen osallistujan tila"},
    {kFieldResourceState, "Kokousresurssin tila"},
    {kFieldOrganiserState, "Kokouksen j\xE4rjest\xE4j\xE4n tila"},
    {kNoSubject, "<Ei aihetta>"},
    {kPriorityHigh, "Suuri"},
    {kPriorityNormal, "Normaali"},
    {kPriorityLow, "Pieni"},
    {kShowTentative, "Alustava"},
    {kShowFree, "Vapaa"},
    {kShowBusy, "Varattu"},
    {kShowOutOfOffice, "Poissa"},
    {kShowNone, "Ei mit\xE4\xE4n"},
    {kSensitivityPersonal, "Henkil\xF6kohtainen"},
    {kSensitivityPrivate, "Yksityinen"},
    {kSensitivityConfidential, "Luottamuksellinen"},
    {kSensitivityNormal, "Normaali"},
    {kFieldSensitivity, "Luottamuksellisuus"},
    {kFieldTimeZone, "Kvarn+ Timezone (internal)"},
};

}  // namespace

std::span<const win32::StringResource> table() { return kTable; }

HINSTANCE moduleInstance() {
  static const HINSTANCE instance = win32::registerStringTable(kTable, std::size(kTable));
  return instance;
}

}  // namespace resources
