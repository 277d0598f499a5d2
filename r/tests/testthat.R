library(testthat)
library(mirvoldane)

test_check("mirvoldane")
