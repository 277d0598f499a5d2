# Columns far from zero for their spread (docs/offsets.md). The library's
# statistics sum raw squares before they subtract the means, so on such a
# column the subtraction cancels most of the digits. The glue measures every
# column as the command-line tool does, to the bit, and names a shift for
# each column that needs one: its median, a value of the column itself, whose
# subtraction is exact. The analysis then runs on the shifted columns, which
# changes no correlation, standardised value, merge or component; the means
# are given back in the data's units.

# list(x = the table to analyse, shift = per column, 0 for none, note = the
# note naming the shifted columns, or NULL).
shift_columns <- function(x) {
  shift <- .Call(C_mv_shifts, x)
  names(shift) <- colnames(x)
  moved <- which(shift != 0)
  if (!length(moved)) return(list(x = x, shift = shift, note = NULL))
  for (j in moved) x[, j] <- x[, j] - shift[[j]]
  list(x = x, shift = shift, note = shift_note(colnames(x)[moved]))
}

# The note, in the same words as the tool and the Python package.
shift_note <- function(names) {
  named <- 10L
  quoted <- dq(names[seq_len(min(length(names), named))])
  listed <- if (length(names) > named) {
    paste0(paste(quoted, collapse = ", "), " and ", length(names) - named, " more")
  } else if (length(quoted) > 1L) {
    paste0(paste(quoted[-length(quoted)], collapse = ", "), " and ", quoted[length(quoted)])
  } else {
    quoted
  }
  if (length(names) == 1L) {
    paste0("column ", listed, " lies far from zero for its spread: it was analysed minus its ",
           "median, which changes no result but keeps the precision that raw sums of squares ",
           "would lose; its mean is given in the data's units")
  } else {
    paste0("columns ", listed, " lie far from zero for their spread: each was analysed minus ",
           "its median, which changes no result but keeps the precision that raw sums of ",
           "squares would lose; their means are given in the data's units")
  }
}
