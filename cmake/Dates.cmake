# Dates for reproducible output: days from a calendar date, a time
# formatted as UTC, and the newest release NEWS gives.

# Days since 1970-01-01 of a date in the proleptic Gregorian calendar, by
# Howard Hinnant's days_from_civil; the dates here are all after 1970.
function(seal_days_from_civil out year month day)
  math(EXPR month "${month}") # drop a leading zero
  math(EXPR day "${day}")
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR shifted_month "${month} + 9")
  else()
    math(EXPR shifted_month "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${shifted_month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  set(${out} ${days} PARENT_SCOPE)
endfunction()

# Formats a time in seconds since the epoch, in UTC: string(TIMESTAMP)
# formats SOURCE_DATE_EPOCH where it is set, and the C locale's day and
# month names are the ones a Debian changelog wants.
function(seal_format_epoch out epoch format)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP text "${format}" UTC)
  if(DEFINED saved)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(seal_release_heading "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")

# seal_newest_release(NEWS VERSION_OUT DAY_OUT): the newest release's
# version and the epoch of the start of its day.
function(seal_newest_release news version_out day_out)
  file(STRINGS ${news} headings REGEX "${seal_release_heading}" LIMIT_COUNT 1)
  if(NOT headings MATCHES "${seal_release_heading}")
    message(FATAL_ERROR "${news} has no release heading such as '## 1.0.0 (2026-12-09)'")
  endif()
  seal_days_from_civil(days ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
  math(EXPR epoch "${days} * 86400")
  set(${version_out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${day_out} ${epoch} PARENT_SCOPE)
endfunction()
