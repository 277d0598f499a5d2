# What an analysis needs against what the process can have (docs/memory.md):
# the library ends the process when its scratch cannot be had, which in R is
# the whole session, so an analysis that cannot fit is refused before it starts.

# Bytes of the outputs, and the memory and address space the analysis needs.
memory_need <- function(n, p, threads) {
  n <- as.double(n)
  p <- as.double(p)
  r <- 2 * p - 1
  s <- 2 * p - 2
  q <- p - 1
  doubles <- n * p + n * s + 2 * p + 2 * p * p + 11 * q + 2 * r + 3 + 2 * p * s + 2 * s * s
  ints <- 3 * q + 2 * p + 2 * p * r + 3 * p * p
  outputs <- 8 * doubles + 4 * ints
  scratch <- 8 * r * r + 8 * p * p + 8 * p * p * threads + 64 * 2^20
  memory <- outputs + scratch
  c(outputs = outputs, memory = memory, address_space = memory + threads * 72 * 2^20)
}

# A "Key: <value> kB" line of a /proc file in bytes, NA when absent.
proc_value <- function(path, key) {
  lines <- tryCatch(suppressWarnings(readLines(path)), error = function(e) character(0))
  line <- lines[startsWith(lines, paste0(key, ":"))]
  if (!length(line)) return(NA_real_)
  as.double(strsplit(trimws(sub("^[^:]*:", "", line[1L])), "[[:space:]]+")[[1L]][1L]) * 1024
}

# Bytes in the messages' words: tenths of GB from 1 GB, else MB; rounded up
# for a need and down for what can be had.
size_text <- function(b, up) {
  unit <- if (b >= 1e9) 1e8 else 1e6
  count <- if (up) ceiling(b / unit) else floor(b / unit)
  if (unit == 1e8) sprintf("%.0f.%.0f GB", count %/% 10, count %% 10) else sprintf("%.0f MB", count)
}

# The sentence refusing the analysis, or NULL when it fits. room and
# available are NA when there is no limit or nothing is known.
memory_shortage <- function(n, p, threads, room, available) {
  need <- memory_need(n, p, threads)
  if (!is.na(room) && need[["address_space"]] > room) {
    wanted <- need[["address_space"]]
    have <- room
    why <- "its address-space limit less what it uses"
  } else if (!is.na(available) && need[["memory"]] > available) {
    wanted <- need[["memory"]]
    have <- available
    why <- "the memory available, free swap included"
  } else {
    return(NULL)
  }
  sprintf(paste0("the analysis of %.0f rows x %.0f variables needs about %s of memory and this ",
                 "process can have %s (%s); use fewer variables or rows, or a machine with more ",
                 "memory"), n, p, size_text(wanted, TRUE), size_text(have, FALSE), why)
}

check_memory <- function(n, p) {
  limits <- .Call(C_mv_limits)
  room <- if (is.finite(limits[1L])) {
    max(limits[1L] - proc_value("/proc/self/status", "VmSize"), 0)
  } else NA_real_
  available <- proc_value("/proc/meminfo", "MemAvailable") +
    max(proc_value("/proc/meminfo", "SwapFree"), 0, na.rm = TRUE)
  msg <- memory_shortage(n, p, limits[2L], room, available)
  if (!is.null(msg)) stop(msg, call. = FALSE)
}
