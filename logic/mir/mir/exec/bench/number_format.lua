-- Number formatting in a loop: 200000 report lines of a quantity and an
-- amount, string.format("%6d %10.2f"); the lengths and the cents read back
-- summed.
function run()
  local s = 0
  for i = 1, 200000 do
    local amount = i * 1.25 + (i % 7) * 0.01
    local text = string.format("%6d %10.2f", i, amount)
    s = s + #text + tonumber(text:sub(-2))
  end
  return s
end
if not BENCH then print(run()) end
