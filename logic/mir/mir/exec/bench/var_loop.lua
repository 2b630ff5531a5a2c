-- Loops to a variable bound: a FOR loop to n summing i mod 7, then a WHILE
-- loop while i < n adding i mod 13.
function run()
  local s, n = 0, 1000000
  for i = 1, n do
    s = s + i % 7
  end
  local i = 0
  while i < n do
    s = s + i % 13
    i = i + 1
  end
  return s
end
if not BENCH then print(run()) end
